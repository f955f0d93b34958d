// Retention decisions and outcomes: snapshot decisions around the live
// snapshot and the keep window, the fixed order of decision lists, the
// outcome of every scope and its maintenance outcome.
#include "storage/lifecycle/reclaim/retention_decision.h"

#include <gtest/gtest.h>

#include "fixtures/object_names.h"
#include "fixtures/rows.h"

namespace morvex::storage::lifecycle {
namespace retention_decision_test {
namespace {

using morvex::testing::object_name;
using Decision = LifecycleRetentionDecision;
using Family = LifecycleRetentionFamily;
using Reason = LifecycleRetentionReason;
using Record = LifecycleRetentionDecisionRecord;
using Scope = LifecycleRetentionScope;
using service::SnapshotObject;

// Builds the listing entry for an id, its name being "snapshots/" plus the id as sixteen hex
// digits: id 10 gives snapshots/000000000000000a. summary() reads the id back out of that name, so
// prefix and number base must change in both places together.
SnapshotObject snapshot(uint64_t id) {
  // The text needs 27 bytes: 10 for the prefix, 16 digits and the terminating null.
  char text[32];
  std::snprintf(text, sizeof text, "snapshots/%016llx", static_cast<unsigned long long>(id));
  return SnapshotObject{object_name(text), id};
}

// Keeps the order given, so a test can hand over a listing that is not sorted by id.
std::vector<SnapshotObject> snapshots(std::initializer_list<uint64_t> ids) {
  std::vector<SnapshotObject> out;
  for (uint64_t id : ids) out.push_back(snapshot(id));
  return out;
}

// With the defaults, a live id is enough for a complete proof in the global and snapshot scopes,
// because the watermark is already filled in. Passing nullopt for the live id makes the proof
// incomplete, and passing a faulted health blocks it.
LifecycleRetentionProof proof(std::optional<uint64_t> live, Scope scope = Scope::global(),
                              RecoveryHealth health = RecoveryHealth::healthy(),
                              std::optional<uint64_t> watermark = 100) {
  // The third fact stays empty, since neither the global nor the snapshot scope needs it.
  return build_retention_proof_from_facts({.keep_latest_snapshots = 1, .scope = scope}, live, watermark, std::nullopt,
                                          std::move(health));
}

// (snapshot id, decision, reason) of snapshot records, in list order.
std::vector<std::tuple<uint64_t, Decision, Reason>> summary(const std::vector<Record>& records) {
  // Expects a list in which each record names an object, because the name is read without a check.
  // The delegated WAL and quarantine records have none and must not be passed in.
  std::vector<std::tuple<uint64_t, Decision, Reason>> out;
  for (const Record& r : records) {
    EXPECT_EQ(r.family, Family::SnapshotObjects);
    // Skips the ten characters of "snapshots/" and parses the rest as hex, so
    // "snapshots/0000000000000009" becomes 9.
    out.emplace_back(std::stoull(std::string(r.object->view().substr(10)), nullptr, 16), r.decision, r.reason);
  }
  return out;
}

// The window is counted from the newest id down, and the live snapshot is retained wherever it
// falls. With ids 5, 7, 9, live 5 and keep 1, the window holds just 9, 5 survives as the live one,
// and 7 between them is pruned.
TEST(RetentionDecisionTest, LiveSnapshotKeepsItsPlaceInTheWindow) {
  using T = std::tuple<uint64_t, Decision, Reason>;
  // Listed out of order: decisions come oldest first.
  EXPECT_EQ(summary(snapshot_retention_decisions(proof(5), snapshots({9, 5, 7}), 1)),
            (std::vector<T>{{5, Decision::Retain, Reason::LiveSnapshot},
                            {7, Decision::Prune, Reason::OlderThanKeepWindow},
                            {9, Decision::Retain, Reason::InsideKeepWindow}}));
  // keep 0 counts as 1, and a single snapshot is never pruned.
  EXPECT_EQ(summary(snapshot_retention_decisions(proof(3), snapshots({3}), 0)),
            (std::vector<T>{{3, Decision::Retain, Reason::LiveSnapshot}}));
  // Live 8 is also the newest and fills the single place in the window. Its reason must be
  // LiveSnapshot, which takes precedence over InsideKeepWindow, and 4 must not move up into the
  // window in its place.
  EXPECT_EQ(summary(snapshot_retention_decisions(proof(8), snapshots({2, 4, 8}), 0)),
            (std::vector<T>{{2, Decision::Prune, Reason::OlderThanKeepWindow},
                            {4, Decision::Prune, Reason::OlderThanKeepWindow},
                            {8, Decision::Retain, Reason::LiveSnapshot}}));
  // A live snapshot inside the window still uses one of its places.
  EXPECT_EQ(summary(snapshot_retention_decisions(proof(4), snapshots({2, 4, 8}), 2)),
            (std::vector<T>{{2, Decision::Prune, Reason::OlderThanKeepWindow},
                            {4, Decision::Retain, Reason::LiveSnapshot},
                            {8, Decision::Retain, Reason::InsideKeepWindow}}));
  // No decisions at all under a proof that is not complete.
  EXPECT_TRUE(snapshot_retention_decisions(proof(std::nullopt), snapshots({1, 2, 3}), 1).empty());
  // Here both manifest facts are present and only the health stands in the way. A blocked proof
  // must yield an empty list just as an incomplete one does, not a list of retain records.
  EXPECT_TRUE(snapshot_retention_decisions(proof(3, Scope::global(), RecoveryHealth::degraded(0, {{"x", {}, 1}})),
                                           snapshots({1, 2, 3}), 1)
                  .empty());
}

// Families come in the order snapshots, tables, WAL, quarantine. Inside a family, a record without
// an object precedes the named ones, names compare as text, and for one name Retain precedes
// Quarantine.
TEST(RetentionDecisionTest, SortsByFamilyThenObjectThenDecision) {
  // A missing name gives a record without an object, the form used for decisions on a family as a
  // whole.
  auto rec = [](std::optional<std::string_view> name, Family family, Decision decision, Reason reason) {
    return Record{name ? std::optional<ObjectName>(object_name(*name)) : std::nullopt, family, decision, reason};
  };
  const Record wal = rec(std::nullopt, Family::WalObjects, Decision::Defer, Reason::WalDelegated);
  const Record quarantine = rec(std::nullopt, Family::QuarantineObjects, Decision::Defer, Reason::QuarantineDelegated);
  // "tables/ab" extends "tables/a", so this pair checks that the shorter name sorts first.
  const Record table_ab = rec("tables/ab", Family::TableObjects, Decision::Retain, Reason::OwnLevel);
  const Record table_a = rec("tables/a", Family::TableObjects, Decision::Quarantine, Reason::Unreachable);
  // Shares its object with table_a and differs in the decision, which makes the decision the key
  // that has to settle their order.
  const Record table_a_retain = rec("tables/a", Family::TableObjects, Decision::Retain, Reason::Multiple);
  const Record table_none = rec(std::nullopt, Family::TableObjects, Decision::Defer, Reason::SweepProofIncomplete);
  const Record snap = rec("snapshots/2", Family::SnapshotObjects, Decision::Prune, Reason::OlderThanKeepWindow);
  // Two records equal in every key but the reason keep their production order.
  const Record dup_first = rec("tables/b", Family::TableObjects, Decision::Retain, Reason::InheritedLayer);
  // The reason is not a sort key, so the sort has to be stable for dup_first to stay ahead of this
  // record.
  const Record dup_second = rec("tables/b", Family::TableObjects, Decision::Retain, Reason::ProvenanceSource);

  // The input starts with the record that must end up last, and dup_first stands before dup_second
  // with other records between them, so neither the family order nor stability holds by accident.
  std::vector<Record> list = {quarantine, dup_first, wal, table_ab, table_a, dup_second, table_none, snap,
                              table_a_retain};
  sort_retention_decisions(list);
  // Records compare with their reason included, so a swap of the two "tables/b" records would fail
  // here.
  EXPECT_EQ(list, (std::vector<Record>{snap, table_none, table_a_retain, table_a, table_ab, dup_first, dup_second, wal,
                                       quarantine}));
}

// The snapshot and global scopes depend on the proof, the WAL and quarantine scopes give a single
// deferred record and report an incomplete proof, and the table scope is turned down with no
// records.
TEST(RetentionDecisionTest, OutcomeOfEachScope) {
  const core::BranchId branch = morvex::test::branch(3);
  // With live 5 and keep 1 this listing gives retain 5, prune 7, retain 9. These are the 1 prune
  // and 2 retains of the proven rows; the global scope adds two deferred records, for 5 decisions.
  const auto listed = snapshots({5, 7, 9});
  struct Case {
    const char* label;
    Scope scope;
    // An empty live id is what turns the global and snapshot rows into their incomplete variants.
    // The global row still keeps its two delegated records, while the snapshot row has nothing
    // left.
    std::optional<uint64_t> live;
    LifecycleRetentionStatus status;
    size_t decisions;
    uint64_t prune, retain, defer;
  };
  const Case cases[] = {
      {"global", Scope::global(), 5, LifecycleRetentionStatus::Proven, 5, 1, 2, 2},
      {"global, incomplete", Scope::global(), std::nullopt, LifecycleRetentionStatus::ProofIncomplete, 2, 0, 0, 2},
      {"snapshots", Scope::snapshot_objects(), 5, LifecycleRetentionStatus::Proven, 3, 1, 2, 0},
      {"snapshots, incomplete", Scope::snapshot_objects(), std::nullopt, LifecycleRetentionStatus::ProofIncomplete, 0,
       0, 0, 0},
      {"wal", Scope::wal_objects(), 5, LifecycleRetentionStatus::ProofIncomplete, 1, 0, 0, 1},
      {"quarantine", Scope::quarantine_objects(), 5, LifecycleRetentionStatus::ProofIncomplete, 1, 0, 0, 1},
      {"tables", Scope::table_objects(branch), 5, LifecycleRetentionStatus::ScopeNotSupported, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const LifecycleRetentionRequest request{.keep_latest_snapshots = 1, .scope = c.scope};
    // The same scope goes into the request and the proof. The proof's verdict depends on its
    // scope, so building it for another one would test a mismatched pair.
    const LifecycleRetentionOutcome outcome = retention_outcome_for_scope(request, proof(c.live, c.scope), listed);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.decisions.size(), c.decisions);
    EXPECT_EQ(std::tie(outcome.prune_count, outcome.retain_count, outcome.defer_count),
              std::tie(c.prune, c.retain, c.defer));
    EXPECT_EQ(outcome.reclaimed_bytes, 0u);
    // An incomplete proof leaves a health debt of its own, even though the health given to the
    // proof was healthy. Proven and unsupported outcomes carry no health.
    if (c.status == LifecycleRetentionStatus::ProofIncomplete) {
      ASSERT_TRUE(outcome.recovery_health.has_value());
      EXPECT_EQ(*outcome.recovery_health,
                RecoveryHealth::degraded(2, {RecoveryFault{"retention proof is incomplete", std::nullopt, 9}}));
    } else {
      EXPECT_FALSE(outcome.recovery_health.has_value());
    }
  }

  // Global: snapshots, then the WAL record, then the quarantine record.
  const LifecycleRetentionOutcome global =
      retention_outcome_for_scope({.keep_latest_snapshots = 1, .scope = Scope::global()}, proof(5), listed);
  // Must stop the test on a mismatch, because the next checks index records 3 and 4.
  ASSERT_EQ(global.decisions.size(), 5u);
  EXPECT_EQ(global.decisions[3], (Record{std::nullopt, Family::WalObjects, Decision::Defer, Reason::WalDelegated}));
  EXPECT_EQ(global.decisions[4],
            (Record{std::nullopt, Family::QuarantineObjects, Decision::Defer, Reason::QuarantineDelegated}));
  // Asking for the delegated families alone has to give the same two records, in the same order,
  // as the tail of the global list.
  EXPECT_EQ(retention_outcome_for_delegated_families(proof(5)).decisions,
            (std::vector<Record>{global.decisions[3], global.decisions[4]}));
}

// Turns outcomes into the report form shared by maintenance tasks. A proven retention completes;
// an incomplete, unsupported or blocked one is deferred with its own reason text.
TEST(RetentionDecisionTest, MaintenanceOutcomes) {
  const auto listed = snapshots({5, 7, 9});
  const LifecycleRetentionRequest global{.keep_latest_snapshots = 1, .scope = Scope::global()};

  MaintenanceOutcome proven = retention_outcome_for_scope(global, proof(5), listed).maintenance_outcome();
  EXPECT_EQ(proven.kind, MaintenanceTaskKind::Retention);
  EXPECT_TRUE(proven.is_completed());
  EXPECT_FALSE(proven.reason.has_value());
  // The global outcome has five decisions but three objects: the WAL and quarantine records name
  // none. Retained snapshots are listed next to the pruned one.
  EXPECT_EQ(proven.objects, (std::vector<std::string>{"snapshots/0000000000000005", "snapshots/0000000000000007",
                                                      "snapshots/0000000000000009"}));
  EXPECT_EQ(proven.object_count, 3u);
  EXPECT_EQ(proven.unit_count, 1u);
  EXPECT_EQ(proven.task_count, 1u);
  EXPECT_EQ(proven.fault_count, 0u);
  EXPECT_FALSE(proven.recovery_health.has_value());

  MaintenanceOutcome incomplete =
      retention_outcome_for_scope(global, proof(std::nullopt), listed).maintenance_outcome();
  EXPECT_TRUE(incomplete.is_deferred());
  EXPECT_EQ(incomplete.reason, std::optional<std::string_view>("retention proof is incomplete"));
  EXPECT_EQ(incomplete.reason_class, MaintenanceReasonClass::Deferral);
  EXPECT_EQ(incomplete.unfinished_count, 1u);
  // This one fault is the one the outcome made up for the incomplete proof; the health passed in
  // had none.
  EXPECT_EQ(incomplete.fault_count, 1u);
  // No snapshot was decided on, and the two delegated records that remain have no object to list.
  EXPECT_TRUE(incomplete.objects.empty());

  const core::BranchId branch = morvex::test::branch(3);
  // A table scope proof is incomplete too, but the unsupported scope decides the result: the
  // reason names the scope, and no health debt is raised for work this path does not take on.
  MaintenanceOutcome unsupported =
      retention_outcome_for_scope({.keep_latest_snapshots = 1, .scope = Scope::table_objects(branch)},
                                  proof(5, Scope::table_objects(branch)), listed)
          .maintenance_outcome();
  EXPECT_TRUE(unsupported.is_deferred());
  EXPECT_EQ(unsupported.reason, std::optional<std::string_view>("retention scope not supported by generic path"));
  EXPECT_FALSE(unsupported.recovery_health.has_value());

  // A blocked proof hands on the runtime's own health, every fault of it.
  const RecoveryHealth faulted = RecoveryHealth::single_fault({"wal chain lost", morvex::test::branch(1), 13});
  // Live id and watermark are present, so it is the health alone that blocks. The reason differs
  // from the incomplete case, which lets a reader of the report tell the two apart.
  MaintenanceOutcome blocked =
      retention_outcome_for_scope(global, proof(5, Scope::global(), faulted), listed).maintenance_outcome();
  EXPECT_TRUE(blocked.is_deferred());
  EXPECT_EQ(blocked.reason, std::optional<std::string_view>("recovery health blocks retention"));
  EXPECT_EQ(blocked.recovery_health, faulted);
  EXPECT_EQ(blocked.fault_count, 1u);

  // The sweep's producer: reclaimed bytes and objects pass through, Quarantine
  // and Ignore records are not counted.
  std::vector<Record> swept = {
      {object_name("tables/x"), Family::TableObjects, Decision::Quarantine, Reason::Unreachable},
      {object_name("tables/y"), Family::TableObjects, Decision::Ignore, Reason::NotTableObject},
      {object_name("tables/z"), Family::TableObjects, Decision::Retain, Reason::OwnLevel},
  };
  // Takes ready-made records and a byte total in place of a snapshot listing, so the counters must
  // be derived from the records themselves.
  LifecycleRetentionOutcome sweep = LifecycleRetentionOutcome::from_decisions(proof(5), swept, 77);
  // Of the three records only the Retain one has a counter, which gives 0, 1, 0.
  EXPECT_EQ(std::tie(sweep.prune_count, sweep.retain_count, sweep.defer_count),
            std::make_tuple(uint64_t{0}, uint64_t{1}, uint64_t{0}));
  EXPECT_EQ(sweep.maintenance_outcome().byte_count, 77u);
  // Object count and decision counters differ on purpose: the three names are listed although two
  // of their decisions are not counted.
  EXPECT_EQ(sweep.maintenance_outcome().object_count, 3u);
}

}  // namespace
}  // namespace retention_decision_test
}  // namespace morvex::storage::lifecycle
