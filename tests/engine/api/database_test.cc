/*
 * Drives a Database handle through opening, branch lookup, point calls, a degraded control plane
 * and closing, both in memory and in a temporary directory. Many checks do the same operation
 * twice, once on the handle and once on the service object it hands out, and require equal results
 * or the same error code and message. Refusals are staged from the weakest check to the strongest:
 * missing branch, then recorded control plane error, then closed handle. A recorded error stays
 * with its handle and closing is final, so those steps come last in a test.
 */
#include "engine/api/database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/api/dataset_readme.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::engine::api {
namespace {

using data::kv::KvKey;
using data::kv::ProductSpace;

using test::name;
using test::space;
using test::key;

// The budget is 64 << 20 = 67,108,864 bytes, well above the 1,048,576-byte floor, so an open in
// these tests is not refused for memory. Other settings keep their defaults; a test that needs a
// particular default branch sets it on the returned copy.
DatabaseOpenSettings small() {
  DatabaseOpenSettings settings;
  settings.memory_budget_bytes = uint64_t{64} << 20;
  return settings;
}

// Binary mode keeps line endings as stored, so the result can be compared byte for byte with the
// expected text. A file that cannot be opened gives an empty string, which makes the caller's
// comparison fail instead of throwing.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using test::expect_error;

// The branches the point-road tests run on besides "default": a live "side"
// and a deleted "gone".
void add_side_and_gone_branches(Database& db) {
  // A fatal assertion in here returns from this helper only. Callers therefore wrap the call in
  // ASSERT_NO_FATAL_FAILURE, or the test would run on without its branches.
  ASSERT_OK_AND_ASSIGN(auto branches, db.branches());
  ASSERT_OK(branches.create(name("side")));
  ASSERT_OK(branches.create(name("gone")));
  // Creating the branch and then removing it leaves a name that was once valid, which is a
  // different case for the lookup than a name it has never seen.
  ASSERT_OK(branches.remove(name("gone")));
}

// Runs `refuse(database, branch, code, message)` through the refusals that
// every point road shares with the service road, in the order its checks
// run: a branch never made and a deleted one ("gone"); then, with the
// control plane degraded, before the branch lookup; then, once the database
// is closed, before both. Leaves the database closed.
template <class Refuse>
void expect_refusals_in_check_order(Database& db, Refuse refuse) {
  for (const char* missing : {"never", "gone"}) {
    SCOPED_TRACE(missing);
    refuse(db, name(missing), "not_found.engine.branch", std::string("branch `") + missing + "` does not exist");
  }
  constexpr std::string_view kDegraded = "unavailable.engine.control_plane";
  const std::string degraded = "engine control plane is unavailable after branch operation catalog update failed: x";
  // This must follow the missing-branch loop: once the error is recorded it hides the branch
  // result, and the not_found refusals could no longer be observed.
  db.record_control_plane_error(diagnostics::EngineError::build(kDegraded, degraded));
  refuse(db, name("default"), kDegraded, degraded);
  // The missing branch is what proves the order. If the lookup ran before the health check, this
  // call would report not_found instead of the recorded error.
  refuse(db, name("never"), kDegraded, degraded);
  // Closing succeeds although the control plane is degraded. The error is still recorded at this
  // point, so getting the closed code below shows that the open check runs ahead of the health
  // check.
  ASSERT_OK(db.close());
  constexpr std::string_view kClosed = "failed_precondition.engine.runtime_closed";
  constexpr std::string_view kClosedMessage = "database handle is closed and cannot accept operations";
  refuse(db, name("default"), kClosed, kClosedMessage);
  refuse(db, name("never"), kClosed, kClosedMessage);
}

TEST(DatabaseTest, MemoryBudgetFloorIsCheckedBeforeAnythingOpens) {
  morvex::testing::ScopedTempDir dir;
  DatabaseOpenSettings settings;
  // One byte below the floor of 1,048,576 (1 << 20), so the pair of values in this test pins the
  // exact boundary.
  settings.memory_budget_bytes = 1'048'575;
  auto refused = Database::open_local((dir.path() / "db").string(), settings);
  expect_error(refused, "invalid_argument.engine.persistence",
               "persistence request was invalid: memory budget of 1048575 bytes is below the minimum of 1048576 bytes");
  // The refusal has to come before the database directory is created, otherwise a failed open
  // would leave an empty directory behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "db"));
  // The floor is inclusive: exactly 1,048,576 bytes is accepted.
  settings.memory_budget_bytes = 1'048'576;
  EXPECT_OK(Database::open_cache(settings));
  EXPECT_OK(Database::open_cache(DatabaseOpenSettings{}));
}

TEST(DatabaseTest, CloseIsFinalAndRepeatable) {
  ASSERT_OK_AND_ASSIGN(auto db, Database::open_cache(small()));
  EXPECT_TRUE(db->created());
  EXPECT_FALSE(db->durable());
  EXPECT_EQ(db->open_kind(), DatabaseOpenKind::Cache);
  EXPECT_FALSE(db->vector_artifacts().root().has_value());
  ASSERT_OK_AND_ASSIGN(auto kv, db->kv(name("default"), space("default")));
  // The write gives the database content before it is closed, so the close outcome compared below
  // does not come from an untouched handle.
  ASSERT_OK(kv.put(key("a"), {1}));
  ASSERT_OK_AND_ASSIGN(auto first, db->close());
  EXPECT_FALSE(first.repeated);
  // A second close is a success, not an error. It is marked as repeated and reports the same
  // durable flag as the first, so callers may close without tracking whether somebody already did.
  ASSERT_OK_AND_ASSIGN(auto second, db->close());
  EXPECT_TRUE(second.repeated);
  EXPECT_EQ(second.durable, first.durable);
  constexpr std::string_view kCode = "failed_precondition.engine.runtime_closed";
  constexpr std::string_view kMessage = "database handle is closed and cannot accept operations";
  expect_error(db->require_open(), kCode, kMessage);
  expect_error(db->kv(name("default"), space("default")), kCode, kMessage);
  expect_error(db->resolve_wall_clock(name("default"), core::Timestamp(1)), kCode, kMessage);
  // The branch lookup itself makes no open check.
  EXPECT_OK(db->require_branch(name("default")));
}

// Every model's accessor answers for the branch it is asked for: a branch
// never made and one deleted are refused alike, a live one is served, and
// deleting one branch leaves its sibling served.
TEST(DatabaseTest, EveryServiceRefusesABranchThatIsNotActive) {
  ASSERT_OK_AND_ASSIGN(auto db, Database::open_cache(small()));
  ASSERT_OK_AND_ASSIGN(auto branches, db->branches());
  ASSERT_OK(branches.create(name("gone")));
  ASSERT_OK(branches.create(name("kept")));
  ASSERT_OK(branches.remove(name("gone")));
  struct Accessor {
    const char* what;
    std::function<EngineResult<void>(const branch::BranchName&)> open;
  };
  // The accessors return different service types, so the value is dropped and just success or the
  // error is kept. That gives them one signature and lets a single table and loop cover them.
  auto result_of = [](auto made) -> EngineResult<void> {
    if (!made) return std::unexpected(made.error());
    return {};
  };
  // The lambdas in the table capture this space and the database by reference, so both have to
  // outlive the loop that calls them.
  const ProductSpace s = space("default");
  const Accessor accessors[] = {
      {"kv", [&](const branch::BranchName& b) { return result_of(db->kv(b, s)); }},
      {"json", [&](const branch::BranchName& b) { return result_of(db->json(b, s)); }},
      {"vector", [&](const branch::BranchName& b) { return result_of(db->vector(b, s)); }},
      {"events", [&](const branch::BranchName& b) { return result_of(db->events(b, s)); }},
      {"graph", [&](const branch::BranchName& b) { return result_of(db->graph(b, s)); }},
      {"spaces", [&](const branch::BranchName& b) { return result_of(db->spaces(b)); }},
  };
  for (const Accessor& accessor : accessors) {
    SCOPED_TRACE(accessor.what);
    // With two branches removed and kept side by side, each accessor is asked for four names: two
    // must be refused with the name in the message, and two must be served.
    expect_error(accessor.open(name("never")), "not_found.engine.branch", "branch `never` does not exist");
    expect_error(accessor.open(name("gone")), "not_found.engine.branch", "branch `gone` does not exist");
    EXPECT_OK(accessor.open(name("kept")));
    EXPECT_OK(accessor.open(name("default")));
  }
}

// The database's single append and the event service's append are two roads
// to one write: on live branches they keep one log alike (sequences, types,
// payloads, one chain), and wherever one is refused the other is refused with
// the same code and message, in the same order of checks.
TEST(DatabaseTest, AppendEventMatchesTheEventServiceAppend) {
  using data::event::EventPayload;
  using data::event::EventType;
  auto type = [](std::string text) { return EventType::create(std::move(text)).value(); };
  auto body = [](int n) { return EventPayload::create(nlohmann::json{{"n", n}, {"a", "x"}}).value(); };
  ASSERT_OK_AND_ASSIGN(auto db, Database::open_cache(small()));
  ASSERT_NO_FATAL_FAILURE(add_side_and_gone_branches(*db));

  // Alternating roads on two logs, one of them on a fresh space.
  for (const char* branch_text : {"default", "side"}) {
    SCOPED_TRACE(branch_text);
    const auto branch = name(branch_text);
    // No step registers this space beforehand, so the first append on each branch also shows that
    // appending works in a space nobody created.
    const ProductSpace s = space("fresh");
    for (int i = 0; i < 6; ++i) {
      // For i = 0 to 5 the types run a, b, b, a, b, b while the roads alternate. Type a is written
      // by the database at 0 and by the service at 3, and type b by the service at 1 and 5 and by
      // the database at 2 and 4, so both roads extend both types.
      const std::string event_type = i % 3 == 0 ? "a" : "b";
      if (i % 2 == 0) {
        ASSERT_OK_AND_ASSIGN(auto appended, db->append_event(branch, s, type(event_type), body(i)));
        // Sequences start at 0 on each branch and count on across both roads, so the loop index is
        // the expected sequence whichever road wrote the event.
        EXPECT_EQ(appended.sequence, static_cast<uint64_t>(i));
        EXPECT_EQ(appended.event_type.as_str(), event_type);
        // The count is the same at i = 0, 2 and 4, so the first append into the unregistered space
        // reports no more puts than a later one.
        EXPECT_EQ(appended.commit.put_count, 3u);
      } else {
        // A new service is built on each odd pass, so it cannot carry the sequence over in its own
        // members; it has to continue from what the database's append stored.
        ASSERT_OK_AND_ASSIGN(auto service, db->events(branch, s));
        ASSERT_OK_AND_ASSIGN(auto appended, service.append(type(event_type), body(i)));
        EXPECT_EQ(appended.sequence, static_cast<uint64_t>(i));
      }
    }
    ASSERT_OK_AND_ASSIGN(auto service, db->events(branch, s));
    ASSERT_OK_AND_ASSIGN(auto length, service.len());
    EXPECT_EQ(length, 6u);
    for (uint64_t i = 0; i < 6; ++i) {
      ASSERT_OK_AND_ASSIGN(auto got, service.get(i));
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->event.event_type.as_str(), i % 3 == 0 ? "a" : "b");
      EXPECT_EQ(got->event.payload, body(static_cast<int>(i)));
    }
    // The chain runs over events from both roads, so it holds only if each road linked its event
    // to the one the other road wrote before it.
    ASSERT_OK_AND_ASSIGN(auto chain, service.verify_chain());
    EXPECT_TRUE(chain.valid);
  }

  // The service road may refuse at two points. If the accessor itself fails there is no service to
  // append with, so its error is checked and the lambda returns; otherwise the append has to give
  // the expected error.
  auto both_refuse = [&](Database& database, const branch::BranchName& branch, std::string_view code,
                         std::string_view message) {
    expect_error(database.append_event(branch, space("default"), type("a"), body(0)), code, message);
    auto service = database.events(branch, space("default"));
    if (!service) {
      expect_error(service, code, message);
      return;
    }
    expect_error(service->append(type("a"), body(0)), code, message);
  };
  expect_refusals_in_check_order(*db, both_refuse);
}

// The database's point calls and the KV service's are two roads to one key:
// on live branches each reads what the other wrote, with the same outcomes,
// and wherever one is refused the other is refused with the same code and
// message, checked in the same order (closed, then health, then branch).
TEST(DatabaseTest, KvPointCallsMatchTheServiceCalls) {
  using data::kv::KvValue;
  const data::ReadSelector latest = data::read_latest();
  ASSERT_OK_AND_ASSIGN(auto db, Database::open_cache(small()));
  ASSERT_NO_FATAL_FAILURE(add_side_and_gone_branches(*db));

  for (const char* branch_text : {"default", "side"}) {
    SCOPED_TRACE(branch_text);
    const auto branch = name(branch_text);
    const ProductSpace s = space("fresh");
    // The service is made before any write and used for the whole pass, so its reads must pick up
    // rows that the database's calls write later.
    ASSERT_OK_AND_ASSIGN(auto service, db->kv(branch, s));
    ASSERT_OK_AND_ASSIGN(auto first, db->kv_put(branch, s, key("a"), KvValue{1, 2}));
    EXPECT_TRUE(first.created);
    EXPECT_EQ(first.commit.put_count, 1u);
    ASSERT_OK_AND_ASSIGN(auto seen, service.get_versioned(key("a")));
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->value, (KvValue{1, 2}));
    EXPECT_EQ(seen->version, first.commit.version);
    ASSERT_OK(service.put(key("a"), KvValue{3}));
    // The key now holds its third value in a row: {1, 2} from the database, {3} from the service,
    // {4} from here. created is false because the key is live, whichever road wrote it.
    ASSERT_OK_AND_ASSIGN(auto second, db->kv_put(branch, s, key("a"), KvValue{4}));
    EXPECT_FALSE(second.created);
    ASSERT_OK_AND_ASSIGN(auto got, db->kv_get(branch, s, key("a"), latest));
    ASSERT_OK_AND_ASSIGN(auto expected, service.get_versioned(key("a")));
    // Compares the whole versioned result, not just the bytes, so the two roads must also agree on
    // the version they report.
    EXPECT_EQ(got, expected);
    // An older version, and a key of the same bytes in another space.
    ASSERT_OK_AND_ASSIGN(auto old, db->kv_get(branch, s, key("a"), data::read_at_version(first.commit.version)));
    // Reading at the version of the first commit skips {3} and {4} and gives {1, 2}, so later
    // overwrites do not disturb older versions.
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->value, (KvValue{1, 2}));
    ASSERT_OK_AND_ASSIGN(auto elsewhere, db->kv_get(branch, space("other"), key("a"), latest));
    EXPECT_FALSE(elsewhere.has_value());
    ASSERT_OK_AND_ASSIGN(auto removed, db->kv_delete(branch, s, key("a")));
    EXPECT_TRUE(removed.deleted);
    ASSERT_TRUE(removed.commit.has_value());
    EXPECT_EQ(removed.commit->delete_count, 1u);
    // Deleting an absent key succeeds but writes nothing: deleted is false and there is no commit,
    // unlike the first delete, which reports one deleted row.
    ASSERT_OK_AND_ASSIGN(auto again, db->kv_delete(branch, s, key("a")));
    EXPECT_FALSE(again.deleted);
    EXPECT_FALSE(again.commit.has_value());
    ASSERT_OK_AND_ASSIGN(auto exists, service.exists(key("a")));
    EXPECT_FALSE(exists);
    ASSERT_OK_AND_ASSIGN(auto gone, db->kv_get(branch, s, key("a"), latest));
    EXPECT_FALSE(gone.has_value());
  }
  // Each branch kept its own rows.
  ASSERT_OK(db->kv_put(name("side"), space("fresh"), key("only"), KvValue{9}));
  // Both branches used the space `fresh` in the loop, so a missing row here comes from branch
  // separation and not from a space that default never had.
  ASSERT_OK_AND_ASSIGN(auto on_default, db->kv_get(name("default"), space("fresh"), key("only"), latest));
  EXPECT_FALSE(on_default.has_value());

  // The arguments are well formed, so a refusal can come only from the state of the database or
  // the branch. As with events, a refused accessor ends the check early because there is no
  // service to call.
  auto all_refuse = [&](Database& database, const branch::BranchName& branch, std::string_view code,
                        std::string_view message) {
    const ProductSpace s = space("default");
    expect_error(database.kv_get(branch, s, key("a"), latest), code, message);
    expect_error(database.kv_put(branch, s, key("a"), KvValue{1}), code, message);
    expect_error(database.kv_delete(branch, s, key("a")), code, message);
    auto service = database.kv(branch, s);
    if (!service) {
      expect_error(service, code, message);
      return;
    }
    expect_error(service->get_versioned(key("a")), code, message);
    expect_error(service->put(key("a"), KvValue{1}), code, message);
    expect_error(service->remove(key("a")), code, message);
  };
  expect_refusals_in_check_order(*db, all_refuse);
}

TEST(DatabaseTest, MissingBranchAndDegradedControlPlane) {
  ASSERT_OK_AND_ASSIGN(auto db, Database::open_cache(small()));
  expect_error(db->kv(name("x"), space("default")), "not_found.engine.branch", "branch `x` does not exist");
  expect_error(db->require_branch(name("x")), "not_found.engine.branch", "branch `x` does not exist");
  expect_error(db->resolve_wall_clock(name("x"), core::Timestamp(1)), "not_found.engine.branch",
               "branch `x` does not exist");

  // The view has to be made while the control plane is healthy, since the accessor refuses
  // afterwards. It is then reused to show that each operation checks health again instead of
  // relying on the check made at creation.
  ASSERT_OK_AND_ASSIGN(auto kv, db->kv(name("default"), space("s")));
  ASSERT_OK(kv.put(key("a"), {1}));
  constexpr std::string_view kCode = "unavailable.engine.control_plane";
  const std::string message = "engine control plane is unavailable after branch operation catalog update failed: boom";
  db->record_control_plane_error(diagnostics::EngineError::build(kCode, message));
  expect_error(db->kv(name("default"), space("s")), kCode, message);
  expect_error(db->resolve_wall_clock(name("default"), core::Timestamp(1)), kCode, message);
  // A view built before keeps returning it from every operation.
  std::vector<KvKey> keys = {key("a")};
  expect_error(kv.put(key("b"), {}), kCode, message);
  expect_error(kv.remove(key("a")), kCode, message);
  std::vector<std::pair<KvKey, data::kv::KvValue>> pairs;
  pairs.emplace_back(key("c"), data::kv::KvValue{});
  expect_error(kv.put_batch(std::move(pairs)), kCode, message);
  expect_error(kv.get_versioned(key("a")), kCode, message);
  expect_error(kv.get_versioned_at(key("a"), core::Timestamp(1)), kCode, message);
  expect_error(kv.exists(key("a")), kCode, message);
  expect_error(kv.get_versions(key("a")), kCode, message);
  expect_error(kv.batch_get(keys), kCode, message);
  expect_error(kv.batch_exists(keys), kCode, message);
  expect_error(kv.list(std::nullopt), kCode, message);
  // The limit is above 0 on purpose: a page of 0 rows is answered without a lookup and would not
  // show the error.
  expect_error(kv.list_page(std::nullopt, std::nullopt, 5), kCode, message);
  expect_error(kv.scan(std::nullopt, 5), kCode, message);
  expect_error(kv.count(std::nullopt), kCode, message);
  expect_error(kv.sample(std::nullopt, 2), kCode, message);
  expect_error(kv.branch_record(), kCode, message);
  // A limit of 0 answers before any lookup.
  EXPECT_OK(kv.list_page(std::nullopt, std::nullopt, 0));
  EXPECT_OK(kv.scan_range(std::nullopt, std::nullopt, 0));
}

TEST(DatabaseTest, DurableDatabaseReopensHealthyWithItsDataAndReadme) {
  morvex::testing::ScopedTempDir dir;
  const auto path = dir.path() / "db";
  {
    auto settings = small();
    // A name other than `default` makes the later reopening meaningful, because the persisted
    // choice can be told apart from the usual one.
    settings.default_branch = name("main");
    ASSERT_OK_AND_ASSIGN(auto db, Database::open_local(path.string(), settings));
    EXPECT_TRUE(db->created());
    EXPECT_TRUE(db->durable());
    ASSERT_TRUE(db->vector_artifacts().root().has_value());
    EXPECT_EQ(*db->vector_artifacts().root(), path / "engine-artifacts" / "vector");
    EXPECT_EQ(*db->vector_artifacts().hnsw_dir(), path / "engine-artifacts" / "vector" / "hnsw");
    // The artifact paths are worked out from the database path alone; asking for them must not
    // create the directories.
    EXPECT_FALSE(std::filesystem::exists(path / "engine-artifacts"));
    ASSERT_OK_AND_ASSIGN(auto kv, db->kv(name("main"), space("default")));
    ASSERT_OK_AND_ASSIGN(auto put, kv.put(key("k"), {7}));
    // The commit time is optional, so the lookup is checked only when there is one. Resolving
    // exactly that time must give the commit itself, which makes the bound inclusive.
    if (put.commit.committed_at) {
      ASSERT_OK_AND_ASSIGN(auto version, db->resolve_wall_clock(name("main"), *put.commit.committed_at));
      EXPECT_EQ(version, put.commit.version);
    }
    // Recorded after the reads and writes, which it would refuse. The reopening below serves
    // requests again, so the error belongs to the handle and is not stored with the data.
    db->record_control_plane_error(diagnostics::EngineError::build("unavailable.engine.control_plane", "x"));
    ASSERT_OK(db->close());
  }
  EXPECT_EQ(read_file(path / "README.md"), dataset_readme_text());
  // Removing the file makes the comparison after the second block meaningful: opening the existing
  // database has to write it again.
  std::filesystem::remove(path / "README.md");
  {
    ASSERT_OK_AND_ASSIGN(auto db, Database::open_local(path.string(), small()));
    EXPECT_FALSE(db->created());
    // small() requests no default branch, so the open takes over the stored `main` instead of
    // refusing or choosing another.
    EXPECT_EQ(db->control_plane().default_branch().as_str(), "main");
    ASSERT_OK_AND_ASSIGN(auto kv, db->kv(name("main"), space("default")));
    ASSERT_OK_AND_ASSIGN(auto value, kv.get_versioned(key("k")));
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->value, data::kv::KvValue{7});
    ASSERT_OK(db->close());
  }
  EXPECT_EQ(read_file(path / "README.md"), dataset_readme_text());
  // Something else at that path is left alone.
  std::filesystem::remove(path / "README.md");
  // A directory now occupies the path of the text file. The open must still succeed and must not
  // replace it.
  std::filesystem::create_directory(path / "README.md");
  ASSERT_OK_AND_ASSIGN(auto db, Database::open_local(path.string(), small()));
  EXPECT_TRUE(std::filesystem::is_directory(path / "README.md"));
  auto wrong_default = small();
  wrong_default.default_branch = name("default");
  ASSERT_OK(db->close());
  // The handle is closed and destroyed first, so the refusal below comes from the default branch
  // mismatch (`default` against the stored `main`) and not from a directory still in use.
  db.reset();
  expect_error(Database::open_local(path.string(), wrong_default), "failed_precondition.engine.default_branch",
               "requested default branch does not match the persisted database default");
  // The failed open released the directory.
  EXPECT_OK(Database::open_local(path.string(), small()));
}

TEST(DatabaseTest, ReadmeHasItsTwentyFiveLines) {
  std::string_view text = dataset_readme_text();
  // Counts newline characters, so the last line needs its own newline to be included in the 25.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
  EXPECT_TRUE(text.starts_with("# MorvexDB database\n\n"));
  EXPECT_NE(text.find("    morvex . describe     # what's inside"), std::string_view::npos);
  // \xC2\xB7 is the UTF-8 form of the middle dot, written as bytes so that the check does not
  // depend on the encoding of the source. The space after it ends the hex escape.
  EXPECT_NE(text.find("\xC2\xB7 Python: pip install morvexdb\n"), std::string_view::npos);
  // No install page or documentation site exists to point a reader at.
  EXPECT_EQ(text.find("https://"), std::string_view::npos) << text;
  EXPECT_NE(text.find("instead (none in this build: the `_morvexdb` module):\n"), std::string_view::npos);
  EXPECT_NE(text.find("Docs: docs/ of the Morvex sources \xC2\xB7"), std::string_view::npos);
}

}  // namespace
}  // namespace morvex::engine::api
