/*
 * Checks which stored table objects a sweep may give up, by building small requests and comparing
 * the complete result of table_object_retention_outcome. Names, manifests and inventory entries
 * are joined by request(), individual tests then change public fields of the request it returns,
 * and swept() runs it to yield decision records, a status, proof tokens and an input digest. The
 * records compare as ordered lists, so the order of the sweep's output is part of what is tested.
 * The last test rebuilds the digest's input byte by byte and hashes it separately, which ties the
 * sweep to an exact encoding.
 */
#include "storage/lifecycle/reclaim/table_reachability.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

#include "fixtures/object_names.h"

namespace morvex::storage::lifecycle {
namespace table_reachability_test {
namespace {

using namespace format::table_manifest;
using format::Bytes;
using morvex::testing::object_name;
using D = LifecycleRetentionDecision;
using R = LifecycleRetentionReason;

// The sweep of `request`, which fails only when SHA-256 does.
LifecycleTableObjectRetentionOutcome swept(const LifecycleTableObjectRetentionRequest& request) {
  return table_object_retention_outcome(request).value();
}

// Ids differ in their last byte alone, so the tag is what separates one branch from another.
core::BranchId branch(uint8_t tag) {
  std::array<uint8_t, 16> b{};
  b[15] = tag;
  return core::BranchId(b);
}

const core::BranchId kMain = branch(1);
const core::BranchId kChild = branch(2);
const core::BranchId kGrand = branch(3);

// The path says l0001 although manifest() lists its tables at level 0; the expected reasons hold
// without the two agreeing.
ObjectName table(const core::BranchId& owner, std::string_view id) {
  return object_name("tables/" + core::to_string(owner) + "/l0001/" + std::string(id));
}

// An object together with how a manifest says it came to be. Left at its default, the provenance
// names no source, which is what plain() relies on.
struct Table {
  ObjectName object;
  TableManifestTableProvenance provenance{};
};

Table plain(const ObjectName& object) { return {object, {}}; }

// Turns objects into manifest refs. The identity is the object path with each slash replaced by a
// dot, so "tables/x/l0001/live" gives "tables.x.l0001.live", and different paths used here keep
// different identities.
std::vector<TableManifestTableRef> refs(const std::vector<Table>& tables) {
  std::vector<TableManifestTableRef> out;
  for (const Table& t : tables) {
    std::string identity = t.object.text();
    std::replace(identity.begin(), identity.end(), '/', '.');
    auto bounds = TableManifestTableBounds::create(Bytes{'a'}, Bytes{'b'}, Bytes{'a', 1}, Bytes{'b', 2}).value();
    // out.size() is read before the push, so refs are numbered 0, 1, 2 in the order of the list.
    // They also share the same bounds, so only object, identity, number and provenance can tell
    // them apart.
    out.push_back(TableManifestTableRef::create(identity, t.object, static_cast<uint32_t>(out.size()),
                                                TableManifestTableFacts{100, 10, 2, {3, 9}, {}}, bounds, t.provenance)
                      .value());
  }
  return out;
}

// Own tables under `owner`, inherited ones from `source`, all at level 0.
TableManifest manifest(const core::BranchId& owner, const std::vector<Table>& own,
                       const std::vector<Table>& inherited = {}, const core::BranchId& source = kMain,
                       uint64_t sequence = 3) {
  std::vector<TableManifestLevel> levels;
  // An empty list adds no level at all instead of a level without tables; the inherited layer
  // below follows the same rule.
  if (!own.empty()) levels.push_back(TableManifestLevel::create(0, refs(own)).value());
  std::vector<TableManifestInheritedLayer> layers;
  if (!inherited.empty()) {
    std::vector<TableManifestLevel> parent;
    parent.push_back(TableManifestLevel::create(0, refs(inherited)).value());
    layers.push_back(TableManifestInheritedLayer::create(0, source, std::nullopt, 5, 0, std::move(parent)).value());
  }
  auto built = TableManifest::create(owner, std::nullopt, sequence, std::move(levels), std::move(layers), {});
  // The error text is streamed only when the check fails, so error() is not called on a good
  // result.
  EXPECT_TRUE(built.has_value()) << built.error().to_string();
  return std::move(built).value();
}

// The size has to be nonzero, since create refuses 0, as RequestValidation shows. Tests that don't
// care about the size take the default.
LifecycleTableObjectInventoryEntry entry(const ObjectName& object, uint64_t size = 100) {
  return LifecycleTableObjectInventoryEntry::create(object, size).value();
}

// Builds the usual request for kMain. The epochs 1, 2, 3, 4 are all different, so two of them
// swapped on the way to a proof token or the digest would show. The completeness flags and the
// degraded-health switch start out true, so a test turns off just the one it is about.
LifecycleTableObjectRetentionRequest request(std::vector<TableManifest> manifests,
                                             std::vector<LifecycleTableObjectInventoryEntry> inventory,
                                             std::vector<ObjectName> quarantined = {}, RecoveryHealth health = {}) {
  return LifecycleTableObjectRetentionRequest::create(kMain, std::move(health), 1, 2, 3, 4, std::move(manifests),
                                                      std::move(inventory), std::move(quarantined))
      .value();
}

std::vector<LifecycleRetentionDecisionRecord> records(const LifecycleTableObjectRetentionOutcome& outcome) {
  return outcome.retention.decisions;
}

// The family is fixed, so comparing against such a record also checks that the sweep filed the
// object under TableObjects.
LifecycleRetentionDecisionRecord record(const ObjectName& object, D decision, R reason) {
  return {object, LifecycleRetentionFamily::TableObjects, decision, reason};
}

// Covers the reason given for each way of being reached. Two own-level references still count as
// OwnLevel, own plus inherited becomes Multiple, and an object known only as protected is also
// reported as Multiple. A table with materialized provenance reports ProvenanceSource, even though
// kChild owns it and kGrand inherits it.
TEST(TableReachabilityTest, LiveReasonsFollowHowAnObjectIsReached) {
  const ObjectName own_twice = table(kMain, "own-twice");
  const ObjectName own_and_inherited = table(kMain, "shared");
  const ObjectName inherited_only = table(kMain, "inherited");
  const ObjectName materialized = table(kChild, "materialized");
  const ObjectName in_flight = table(kMain, "in-flight");
  const ObjectName unreferenced = table(kMain, "garbage");
  const auto mat = TableManifestTableProvenance::materialized(kMain, 5);

  // The inventory is passed in the reverse of the expected order, so the records below can match
  // only if the sweep sorts them by object name.
  auto req = request({manifest(kMain, {plain(own_twice), plain(own_and_inherited)}),
                      manifest(kMain, {plain(own_twice)}, {}, kMain, 4),
                      manifest(kChild, {Table{materialized, mat}}, {plain(own_and_inherited), plain(inherited_only)}),
                      manifest(kGrand, {}, {plain(materialized)}, kChild)},
                     {entry(unreferenced), entry(in_flight), entry(materialized), entry(inherited_only),
                      entry(own_and_inherited), entry(own_twice)});
  // own_twice is protected as well as referenced, yet its expected reason stays OwnLevel:
  // protection does not add a second reason to an object a manifest already reaches.
  req.protected_objects = {in_flight, own_twice};
  const auto outcome = swept(req);

  EXPECT_EQ(outcome.retention.status, LifecycleRetentionStatus::Proven);
  EXPECT_FALSE(outcome.retention.recovery_health);
  // In name order the kMain objects come first, from "garbage" to "shared", and the kChild object
  // last, because the owner stands before the table id in the path.
  EXPECT_EQ(records(outcome), (std::vector{record(unreferenced, D::Quarantine, R::Unreachable),
                                           record(in_flight, D::Retain, R::Multiple),
                                           record(inherited_only, D::Retain, R::InheritedLayer),
                                           record(own_twice, D::Retain, R::OwnLevel),
                                           record(own_and_inherited, D::Retain, R::Multiple),
                                           record(materialized, D::Retain, R::ProvenanceSource)}));
  EXPECT_EQ(outcome.retention.retain_count, 5u);
  // Six objects are listed and five are retained, which leaves one candidate and so one token. The
  // ASSERT guards the index on the next line.
  ASSERT_EQ(outcome.proof_tokens.size(), 1u);
  const LifecycleTableObjectProofToken& token = outcome.proof_tokens[0];
  EXPECT_EQ(token.object, unreferenced);
  EXPECT_EQ(token.branch_id, kMain);
  // The token repeats the request's epochs in the order request() passed them, and with the digest
  // checked below it ties the permission to this exact set of inputs.
  EXPECT_EQ(std::tuple(token.manifest_epoch, token.table_inventory_epoch, token.quarantine_inventory_epoch,
                       token.recovery_health_epoch),
            std::tuple(1u, 2u, 3u, 4u));
  EXPECT_EQ(token.input_digest, outcome.input_digest);
  EXPECT_EQ(outcome.quarantine_candidates(), std::vector<ObjectName>{unreferenced});
}

// With no manifests nothing is live, so the name alone decides. A table already in quarantine is
// deferred, and an unrecognized name under tables/ is ignored with a record. The branch manifest
// and the snapshot object produce no record at all.
TEST(TableReachabilityTest, OnlyUnreferencedTableDataBecomesACandidate) {
  const ObjectName listed = table(kMain, "listed");
  const ObjectName odd = object_name("tables/" + core::to_string(kMain) + "/oddity");
  const ObjectName branch_manifest = object_name("tables/" + core::to_string(kMain) + "/manifest");
  const ObjectName elsewhere = object_name("snapshots/0000000000000001");
  const auto outcome = swept(
      request({}, {entry(listed), entry(odd), entry(branch_manifest), entry(elsewhere)}, {listed}));
  EXPECT_EQ(records(outcome), (std::vector{record(listed, D::Defer, R::AlreadyQuarantined),
                                           record(odd, D::Ignore, R::NotTableObject)}));
  // Deferring an object that is already quarantined differs from a failed proof: the status stays
  // Proven and there is simply nothing to hand out.
  EXPECT_TRUE(outcome.proof_tokens.empty());
  EXPECT_EQ(outcome.retention.status, LifecycleRetentionStatus::Proven);

  const auto only_manifest = swept(request({}, {entry(branch_manifest)}));
  EXPECT_TRUE(records(only_manifest).empty());
  EXPECT_EQ(only_manifest.retention.status, LifecycleRetentionStatus::Proven);
}

TEST(TableReachabilityTest, ASweepThatCannotSeeEverythingNamesNoCandidate) {
  const ObjectName live = table(kMain, "live");
  const ObjectName garbage = table(kMain, "garbage");
  const ObjectName unlisted_live = table(kMain, "not-listed");

  // A live object missing from the listing, an incomplete flag, an
  // unpublished in-flight output: all make every record a deferral.
  auto missing = request({manifest(kMain, {plain(live), plain(unlisted_live)})}, {entry(live), entry(garbage)});
  // This request and the next start from the same complete inputs; a single field change then
  // makes each one incomplete.
  auto flag = request({manifest(kMain, {plain(live)})}, {entry(live), entry(garbage)});
  flag.quarantine_inventory_complete = false;
  auto reserved = request({manifest(kMain, {plain(live)})}, {entry(live), entry(garbage)});
  // Protected objects belong to the live set, so one that the inventory does not list breaks the
  // proof just as a missing manifest table does.
  reserved.protected_objects = {unlisted_live};
  // The three inventories hold the same two objects, so one expectation fits them all. Even the
  // referenced table is deferred here and not retained, because no decision is made from a partial
  // view.
  for (const auto* req : {&missing, &flag, &reserved}) {
    const auto outcome = swept(*req);
    EXPECT_EQ(records(outcome), (std::vector{record(garbage, D::Defer, R::SweepProofIncomplete),
                                             record(live, D::Defer, R::SweepProofIncomplete)}));
    EXPECT_TRUE(outcome.proof_tokens.empty());
    EXPECT_EQ(outcome.retention.status, LifecycleRetentionStatus::ProofIncomplete);
    EXPECT_EQ(outcome.retention.proof.missing_component, "table_reachability");
    // The request's own health was the default one; the degraded health in the outcome is produced
    // by the sweep to report the incomplete proof.
    EXPECT_EQ(outcome.retention.recovery_health,
              RecoveryHealth::degraded(2, {RecoveryFault{"retention proof is incomplete", std::nullopt, 9}}));
    EXPECT_EQ(outcome.retention.maintenance_outcome().reason, "retention proof is incomplete");
  }
  // An empty inventory with a live set is incomplete; an empty live set is fine.
  EXPECT_EQ(swept(request({manifest(kMain, {plain(live)})}, {})).retention.status,
            LifecycleRetentionStatus::ProofIncomplete);
  EXPECT_EQ(swept(request({}, {})).retention.status, LifecycleRetentionStatus::Proven);
}

// The sweep goes ahead under degraded(2) when the switch allows it. With the same fault,
// degraded(1) and single_fault block it even with the switch on, so allow_degraded_health does not
// lift every kind of bad health.
TEST(TableReachabilityTest, RecoveryHealthGatesTheSweep) {
  const ObjectName garbage = table(kMain, "garbage");
  const RecoveryFault fault{"debt", kChild, 9};
  struct Case {
    RecoveryHealth health;
    bool allow;
    bool proceeds;
  };
  for (const Case& c : {Case{RecoveryHealth::degraded(2, {fault}), true, true},
                        Case{RecoveryHealth::degraded(2, {fault}), false, false},
                        Case{RecoveryHealth::degraded(1, {fault}), true, false},
                        Case{RecoveryHealth::single_fault(fault), true, false}}) {
    // The empty live set makes the reachability proof complete, so health is the only thing that
    // can hold the sweep back.
    auto req = request({}, {entry(garbage)}, {}, c.health);
    req.allow_degraded_health = c.allow;
    const auto outcome = swept(req);
    if (c.proceeds) {
      EXPECT_EQ(records(outcome), std::vector{record(garbage, D::Quarantine, R::Unreachable)});
      continue;
    }
    EXPECT_EQ(records(outcome), std::vector{record(garbage, D::Defer, R::RecoveryHealthBlocksSweep)});
    EXPECT_EQ(outcome.retention.status, LifecycleRetentionStatus::HealthBlocked);
    EXPECT_EQ(outcome.retention.proof.missing_component, "recovery_health");
    // A blocked sweep hands back the health it was given, unlike an incomplete proof, which
    // reports one of its own.
    EXPECT_EQ(outcome.retention.recovery_health, c.health);
    EXPECT_TRUE(outcome.proof_tokens.empty());
  }
}

TEST(TableReachabilityTest, RequestValidation) {
  struct Case {
    std::array<uint64_t, 4> epochs;
    std::string_view field;
  };
  // Each case leaves zero the epoch it names and the ones after it. The error must name the first
  // of them, so this also fixes the order of the checks: {1, 0, 0, 0} has three zeros and reports
  // table_inventory_epoch.
  for (const Case& c : {Case{{0, 0, 0, 0}, "manifest_epoch"}, Case{{1, 0, 0, 0}, "table_inventory_epoch"},
                        Case{{1, 1, 0, 0}, "quarantine_inventory_epoch"}, Case{{1, 1, 1, 0}, "recovery_health_epoch"}}) {
    auto req = LifecycleTableObjectRetentionRequest::create(kMain, {}, c.epochs[0], c.epochs[1], c.epochs[2],
                                                            c.epochs[3], {}, {}, {});
    ASSERT_FALSE(req.has_value());
    EXPECT_EQ(req.error().field(), c.field);
    EXPECT_EQ(req.error().reason(), "must be nonzero");
  }
  // The two entries have sizes 100 and 5 but one name, so a duplicate is judged by the object name
  // alone.
  auto duplicate = LifecycleTableObjectRetentionRequest::create(kMain, {}, 1, 1, 1, 1, {},
                                                                {entry(table(kMain, "a")), entry(table(kMain, "a"), 5)}, {});
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().field(), "table_object_inventory");
  EXPECT_EQ(duplicate.error().reason(), "duplicate table object inventory entry");
  auto empty = LifecycleTableObjectInventoryEntry::create(table(kMain, "a"), 0);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().field(), "table_object_byte_count");
  // The defaults that request() and the other tests build on: everything complete, nothing
  // protected, degraded health allowed.
  auto fresh = request({}, {});
  EXPECT_TRUE(fresh.protected_objects.empty());
  EXPECT_TRUE(fresh.manifests_complete && fresh.table_inventory_complete && fresh.quarantine_inventory_complete &&
              fresh.allow_degraded_health);
}

// Hashes through OpenSSL directly, so the expected digest does not depend on the code under test.
// EVP_Digest returns 1 on success and writes 32 bytes for SHA-256, which fills the array exactly.
std::array<uint8_t, 32> sha256(const Bytes& bytes) {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr), 1);
  return out;
}

// Writes the most significant byte first, always eight bytes: 258 becomes six zero bytes, then 1,
// then 2. The counter has to be signed, as the loop ends when it reaches -1.
void put_u64(Bytes& out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The closing 0xFC marks where a text ends without a length. The texts used here are ASCII, so
// that byte cannot occur inside one; "debt" takes five bytes.
void put_text(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0xFC);
}

// Spells out the digested stream in order: branch, epochs, completeness flags, health with its
// faults, live set, inventory, quarantined names. Changing the order, a width or a marker byte in
// the encoder changes the digest and fails this test.
TEST(TableReachabilityTest, DigestFollowsTheByteGrammar) {
  const ObjectName live = table(kMain, "b-live");
  const ObjectName garbage = table(kMain, "a-garbage");
  const RecoveryHealth health =
      RecoveryHealth::degraded(2, {RecoveryFault{"debt", kChild, 6}, RecoveryFault{"other", std::nullopt, 13}});
  // Inventory and quarantined names are passed out of name order on purpose for the stream below,
  // which expects "a-garbage" before "b-live" and "y" before "z".
  auto req = request({manifest(kMain, {plain(live)})}, {entry(live, 7), entry(garbage, 9)},
                     {table(kChild, "z"), table(kChild, "y")}, health);
  req.table_inventory_complete = true;

  Bytes expected(kMain.bytes().begin(), kMain.bytes().end());
  expected.push_back(0xFF);
  for (uint64_t epoch : {1, 2, 3, 4}) {
    put_u64(expected, epoch);
    expected.push_back(0xFE);
  }
  // One byte and a marker for each of the three completeness flags. All are 1 here, so these bytes
  // do not show which flag comes first.
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), {1, 0xFD});
  expected.insert(expected.end(), {0x02, 0xFB, 3, 0xFA});
  // The fault's kind is not written as it stands: kind 6 is expected as 13 and kind 13 as 14, so
  // the two numberings must not be mixed up.
  expected.insert(expected.end(), {13, 0xF9});  // kind 6
  put_text(expected, "debt");
  // An optional branch begins with a presence byte. When it is 1, the raw id and 0xFF follow; the
  // second fault has no branch, so it writes 0 and the marker and nothing more.
  expected.insert(expected.end(), {0x01, 0xF8});
  expected.insert(expected.end(), kChild.bytes().begin(), kChild.bytes().end());
  expected.push_back(0xFF);
  expected.insert(expected.end(), {14, 0xF9});  // kind 13
  put_text(expected, "other");
  expected.insert(expected.end(), {0x00, 0xF8});
  put_u64(expected, 2);
  expected.push_back(0xFE);
  put_text(expected, live.text());  // the live set
  expected.insert(expected.end(), {1, 0xF7});
  put_text(expected, garbage.text());  // the inventory by name
  // Each inventory entry is its name, then its size as eight bytes. The 9 belongs to the garbage
  // table, which was passed second but sorts first.
  put_u64(expected, 9);
  expected.push_back(0xFE);
  put_text(expected, live.text());
  put_u64(expected, 7);
  expected.push_back(0xFE);
  put_text(expected, table(kChild, "y").text());  // the quarantined, sorted
  put_text(expected, table(kChild, "z").text());

  const auto outcome = swept(req);
  EXPECT_EQ(outcome.input_digest, sha256(expected));
  // Sweeping the same request again gives the same digest, so a sweep leaves nothing behind that
  // feeds into the next one.
  EXPECT_EQ(swept(req).input_digest, outcome.input_digest);

  // One moved fact, one different digest.
  std::vector<LifecycleTableObjectRetentionRequest> moved(6, req);
  // The new size 10 differs from both 7 and 9, so this is a real change whichever entry stands at
  // index 1.
  moved[0].table_object_inventory[1].byte_count = 10;
  moved[1].recovery_health_epoch = 5;
  moved[2].manifests_complete = false;
  moved[3].protected_objects = {garbage};
  // Same branch, table and sequence as before; only the table's provenance is new, so how a live
  // object is reached is part of the digest and not just its name.
  moved[4].table_manifests = {manifest(kMain, {Table{live, TableManifestTableProvenance::materialized(kChild, 2)}})};
  // The faults are unchanged and only the first argument of degraded differs.
  moved[5].recovery_health = RecoveryHealth::degraded(1, {RecoveryFault{"debt", kChild, 6},
                                                         RecoveryFault{"other", std::nullopt, 13}});
  for (const auto& changed : moved) EXPECT_NE(swept(changed).input_digest, outcome.input_digest);
  // The degraded-health switch is not digested.
  auto allow = req;
  allow.allow_degraded_health = false;
  EXPECT_EQ(swept(allow).input_digest, outcome.input_digest);
}

}  // namespace
}  // namespace table_reachability_test
}  // namespace morvex::storage::lifecycle
