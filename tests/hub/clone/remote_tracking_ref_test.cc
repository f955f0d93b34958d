// The origin record a clone leaves: built from the manifest's branches in
// order, written as the database's remote origin, and refused where no
// database is.
#include "hub/clone/remote_tracking_ref.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/scoped_temp_dir.h"

namespace morvex::hub::clone {
namespace remote_tracking_ref_test {

namespace fs = std::filesystem;

// Names must be ones `BranchName::parse` accepts, since its result is dereferenced without a
// check. The manifest keeps the order of the list, which the frontier comparison below depends on.
protocol::Manifest manifest_with(std::vector<std::pair<std::string, std::string>> branches) {
  protocol::Manifest manifest;
  for (auto& [name, head] : branches) manifest.branches.push_back({*protocol::name::BranchName::parse(name), head});
  return manifest;
}

FetchTime at_nanos(int64_t nanos) { return FetchTime(std::chrono::nanoseconds(nanos)); }

TEST(RemoteTrackingRefTest, WrittenAsTheRemoteOrigin) {
  morvex::testing::ScopedTempDir dir;
  const fs::path path = dir / "db";
  (void)engine::api::Database::open_local(path.string(), {}).value()->close().value();
  // `c` is a hex digit, so the 64 of them after the prefix parse as a hash.
  const auto hash = *protocol::Hash::parse("blake3:" + std::string(64, 'c'));
  const auto ref = RemoteTrackingRef::for_clone("http://127.0.0.1:9", "trips", "dev",
                                                manifest_with({{"main", "h-main"}, {"dev", "h-dev"}}), hash,
                                                at_nanos(1'700'000'000'123'456'789));
  ASSERT_TRUE(write_remote_tracking_ref(path, ref).has_value());
  // Opened anew so that the origin is read back from what the database stored, not from `ref`.
  auto db = engine::api::Database::open_local(path.string(), {}).value();
  const auto origin = db->remote_origin().value();
  ASSERT_TRUE(origin.has_value());
  // The fetch time loses its last three digits, from ...123'456'789 ns to ...123'456 us. The
  // manifest gives a name and a head per branch, so the third member of both frontier entries
  // stays empty.
  EXPECT_EQ(*origin, (engine::artifact::RemoteOrigin{1, "http://127.0.0.1:9", "trips", "dev", hash.text(),
                                                     1'700'000'000'123'456,
                                                     {{"main", "h-main", std::nullopt}, {"dev", "h-dev", std::nullopt}}}));
  EXPECT_TRUE(RemoteTrackingRef::for_clone("u", "d", "b", manifest_with({}), hash, at_nanos(0)).frontier.empty());
}

TEST(RemoteTrackingRefTest, FetchTimeInMicrosecondsTruncatedAndNeverBeforeTheEpoch) {
  // 1'999 ns is cut to 1 us, not rounded up to 2.
  EXPECT_EQ(fetched_at_micros(at_nanos(1'999)), 1u);
  EXPECT_EQ(fetched_at_micros(at_nanos(999)), 0u);
  // A time before the epoch would be -5 us; it is held at 0 instead.
  EXPECT_EQ(fetched_at_micros(at_nanos(-5'000)), 0u);
}

TEST(RemoteTrackingRefTest, NoDatabaseAtThePath) {
  morvex::testing::ScopedTempDir dir;
  const auto ref = RemoteTrackingRef::for_clone("u", "d", "b", manifest_with({}), protocol::Hash(), at_nanos(0));
  const fs::path missing = dir / "missing";
  auto refused = write_remote_tracking_ref(missing, ref);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "no database at " + missing.string());
  // A refused write must not leave a database, or even a directory, where nothing was.
  EXPECT_FALSE(fs::exists(missing));

  // An empty directory held none: the open made an empty one, which stays.
  const fs::path empty = dir / "empty";
  fs::create_directory(empty);
  refused = write_remote_tracking_ref(empty, ref);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "no database at " + empty.string());
  auto db = engine::api::Database::open_local(empty.string(), {}).value();
  // False because the refused write had already created the database here.
  EXPECT_FALSE(db->created());
  // The refusal comes before an origin is stored, so the new database has none.
  EXPECT_FALSE(db->remote_origin().value().has_value());
}

}  // namespace remote_tracking_ref_test
}  // namespace morvex::hub::clone
