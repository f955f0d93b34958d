// The sweep request read from a real durable directory (its epochs checked
// against digests computed here from the documented byte strings, and its
// all-or-nothing failures), and the runtime's pinned list (its three parts in
// order, repeats kept, checked-out and deleted branches left out).
#include "storage/lifecycle/durable/table_retention.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <limits>

#include "fixtures/durable_runtime_seam.h"
#include "retention_fixture.h"
#include "storage/lifecycle/durable/branch_operations.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using test::durable_open::other_branch;

// Rebuilds the hashed byte strings by hand, so a change in the production encoding shows up as a
// mismatch. Calls chain and append in order, and nothing is reset, so each expected digest needs a
// fresh instance. text() adds no length of its own; a caller that needs a length prefix writes it
// with u64() first.
class ByteString {
 public:
  ByteString& text(std::string_view s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  ByteString& u64(uint64_t v) {
    // Most significant byte first, whatever the host's byte order: u64(3) appends seven zero bytes
    // and then 0x03. The cast keeps only the low eight bits of each shifted value.
    for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(v >> shift));
    return *this;
  }
  // The first eight SHA-256 bytes, big-endian, raised to 1 if 0.
  uint64_t epoch() const {
    std::array<uint8_t, 32> digest{};
    unsigned int length = 0;
    // EVP_Digest returns 1 on success. EXPECT is used because the ASSERT macros return void and
    // cannot compile in a function that returns a value.
    EXPECT_EQ(EVP_Digest(bytes_.data(), bytes_.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | digest[i];
    return std::max<uint64_t>(value, 1);
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Unwraps both results with value(), so it suits only names and byte counts that the two create
// calls accept.
LifecycleTableObjectInventoryEntry entry(std::string_view name, uint64_t bytes) {
  return LifecycleTableObjectInventoryEntry::create(ObjectName::create(name).value(), bytes).value();
}

class DurableTableRetentionTest : public DurableRetentionFixture {
 protected:
  // Builds a new request on each call from the runtime's current services, so a test can change
  // files on disk between two calls and compare the outcomes.
  LifecycleResult<LifecycleTableObjectRetentionRequest> request_for(const core::BranchId& branch,
                                                                    RecoveryHealth health = RecoveryHealth::healthy()) {
    return table_object_retention_request(runtime->services(), branch, health);
  }
};

TEST_F(DurableTableRetentionTest, EmptyDirectoryGivesFirstEpochsAndNoInputs) {
  auto request = request_for(seed);
  ASSERT_TRUE(request.has_value()) << request.error().to_string();
  EXPECT_TRUE(request->table_manifests.empty());
  EXPECT_TRUE(request->table_object_inventory.empty());
  EXPECT_TRUE(request->quarantined_objects.empty());
  EXPECT_TRUE(request->protected_objects.empty());
  EXPECT_EQ(request->branch_id, seed);
  // With no manifest to take a sequence from, the epoch is 1.
  EXPECT_EQ(request->manifest_epoch, 1u);
  // Nothing found still hashes a tag and a zero: the entry count here, the total stored length for
  // quarantine below. The differing tags keep the two epochs apart even though the number is the
  // same.
  EXPECT_EQ(request->table_inventory_epoch, ByteString().text("inventory").u64(0).epoch());
  EXPECT_EQ(request->quarantine_inventory_epoch, ByteString().text("quarantine").u64(0).epoch());
  EXPECT_EQ(request->recovery_health_epoch, 1u);
}

TEST_F(DurableTableRetentionTest, RequestListsManifestsObjectsAndQuarantineWithTheirDigests) {
  // Two flushes rewrite the one manifest of the branch, which takes its sequence to at least 2.
  // That separates a real sequence from the 1 that an empty directory gives.
  commit_and_flush(seed, "a");
  commit_and_flush(seed, "b");
  const ObjectName stray = write_stray_table(seed, "stray-one", "0123456789");
  const ObjectName moved = write_stray_table(seed, "moved", "moved bytes");
  // The source must really be gone from tables/, or the later check that the moved object is not
  // listed would fail for the wrong reason.
  ASSERT_TRUE(quarantine(seed, moved).removed_source());

  auto request = request_for(seed);
  ASSERT_TRUE(request.has_value()) << request.error().to_string();
  ASSERT_EQ(request->table_manifests.size(), 1u);
  EXPECT_EQ(request->table_manifests[0].branch_id(), seed);
  EXPECT_EQ(request->manifest_epoch, request->table_manifests[0].manifest_sequence());
  EXPECT_GE(request->manifest_epoch, 2u);

  // Every object under tables/ with its size on disk, the stray one included.
  ASSERT_FALSE(request->table_object_inventory.empty());
  ByteString inventory_bytes;
  inventory_bytes.text("inventory").u64(request->table_object_inventory.size());
  // The digest covers entries in name order, so the listing is sorted before hashing and the test
  // does not depend on the order the request returns.
  for (const auto& listed : sorted_inventory(request->table_object_inventory)) {
    EXPECT_EQ(listed.byte_count, std::filesystem::file_size(object_path(listed.object))) << listed.object.text();
    // Each entry is name length, name, byte count. The length prefix marks where a name ends, so
    // two different inventories cannot run together into the same bytes.
    inventory_bytes.u64(listed.object.text().size()).text(listed.object.text()).u64(listed.byte_count);
  }
  EXPECT_EQ(request->table_inventory_epoch, inventory_bytes.epoch());
  const auto has = [&](const ObjectName& name) {
    return std::any_of(request->table_object_inventory.begin(), request->table_object_inventory.end(),
                       [&](const auto& e) { return e.object == name; });
  };
  EXPECT_TRUE(has(stray));
  EXPECT_FALSE(has(moved));
  for (const ObjectName& table : published_objects(seed)) EXPECT_TRUE(has(table)) << table.text();

  // The seed's quarantine is read once although both the given branch and a
  // manifest name it: one source, and the stored length counted once.
  EXPECT_EQ(request->quarantined_objects, std::vector<ObjectName>{moved});
  // The epoch hashes the size of the stored quarantine inventory file, not the number of
  // quarantined objects or their own sizes.
  const uint64_t stored =
      std::filesystem::file_size(object_path(ObjectLayout::quarantine_manifest(core::to_string(seed)).value()));
  EXPECT_EQ(request->quarantine_inventory_epoch, ByteString().text("quarantine").u64(stored).epoch());
}

TEST_F(DurableTableRetentionTest, QuarantinesOfTheGivenBranchAndOfEveryManifestBranchAreSummed) {
  ASSERT_TRUE(runtime->branch_operations().create_branch(other_branch(), 1, std::nullopt).has_value());
  commit_and_flush(other_branch(), "k");
  ASSERT_TRUE(quarantine(seed, write_stray_table(seed, "s1")).removed_source());
  ASSERT_TRUE(quarantine(other_branch(), write_stray_table(other_branch(), "o1")).removed_source());
  // Reads the size when called, so it must run after both quarantine calls have written their
  // inventories.
  const auto stored = [&](const core::BranchId& branch) {
    return std::filesystem::file_size(object_path(ObjectLayout::quarantine_manifest(core::to_string(branch)).value()));
  };

  // The seed has no manifest: it is consulted only as the given branch.
  auto request = request_for(seed);
  ASSERT_TRUE(request.has_value()) << request.error().to_string();
  EXPECT_EQ(request->quarantined_objects.size(), 2u);
  EXPECT_EQ(request->quarantine_inventory_epoch,
            ByteString().text("quarantine").u64(stored(seed) + stored(other_branch())).epoch());

  // A third branch with neither manifest nor inventory adds nothing.
  core::BranchId::Bytes third_bytes{};
  // Asking for this branch also drops the seed's quarantine: the seed is no longer the given
  // branch and has no manifest to bring it in. Only the object of the other branch is left,
  // through that branch's manifest, so the count falls from 2 to 1.
  third_bytes.fill(0x33);
  auto third = request_for(core::BranchId(third_bytes));
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->quarantined_objects.size(), 1u);
  EXPECT_EQ(third->quarantine_inventory_epoch, ByteString().text("quarantine").u64(stored(other_branch())).epoch());
}

TEST_F(DurableTableRetentionTest, InventoryEpochIgnoresListingOrderAndFollowsEveryEntry) {
  const std::vector<LifecycleTableObjectInventoryEntry> base = {entry("tables/b/x", 3), entry("tables/a", 9),
                                                                entry("tables/a/b", 1)};
  // The same three entries in the order 2, 0, 1; an epoch that hashed them as listed would differ.
  std::vector<LifecycleTableObjectInventoryEntry> reordered = {base[2], base[0], base[1]};
  const uint64_t epoch = table_inventory_epoch(base).value();
  EXPECT_EQ(table_inventory_epoch(reordered).value(), epoch);
  // A proper prefix sorts first.
  EXPECT_EQ(epoch, ByteString()
                       .text("inventory")
                       .u64(3)
                       .u64(8).text("tables/a").u64(9)
                       .u64(10).text("tables/a/b").u64(1)
                       .u64(10).text("tables/b/x").u64(3)
                       .epoch());
  // Only the size of tables/a changes, from 9 to 10, which shows that byte counts are hashed as
  // well as names.
  std::vector<LifecycleTableObjectInventoryEntry> resized = base;
  resized[1].byte_count = 10;
  EXPECT_NE(table_inventory_epoch(resized).value(), epoch);
  std::vector<LifecycleTableObjectInventoryEntry> grown = base;
  grown.push_back(entry("tables/c", 1));
  EXPECT_NE(table_inventory_epoch(grown).value(), epoch);
  // The largest length is hashed as eight 0xff bytes and still yields a value rather than an
  // error.
  EXPECT_EQ(quarantine_inventory_epoch(std::numeric_limits<uint64_t>::max()).value(),
            ByteString().text("quarantine").u64(std::numeric_limits<uint64_t>::max()).epoch());
}

TEST_F(DurableTableRetentionTest, HealthEpochCountsFaults) {
  const RecoveryFault fault{"fault", std::nullopt, 1};
  // The epoch is one more than the number of faults: none gives 1, three give 4. The first
  // argument of degraded does not enter into it, since degraded(2, {fault}) and
  // single_fault(fault) both give 2.
  const struct {
    RecoveryHealth health;
    uint64_t epoch;
  } cases[] = {
      {RecoveryHealth::healthy(), 1},
      {RecoveryHealth::degraded(1, {fault, fault, fault}), 4},
      {RecoveryHealth::degraded(2, {fault}), 2},
      {RecoveryHealth::single_fault(fault), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_string(c.health));
    auto request = request_for(seed, c.health);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->recovery_health_epoch, c.epoch);
    EXPECT_EQ(request->recovery_health, c.health);
  }
}

// Each case plants one bad object in an otherwise readable directory and expects an error instead
// of a request with that input left out.
TEST_F(DurableTableRetentionTest, UnreadableInputsFailTheWholeRequest) {
  struct FailureCase {
    std::string name;
    ObjectName object;
    std::string bytes;
    // Left empty where only the message is checked; the loop then skips the code comparison.
    std::string code;
    std::vector<std::string> message_parts;
  };
  const std::vector<FailureCase> cases = {
      {"zero-byte table object", stray_table_name(seed, "empty"), "", "invalid_argument.lifecycle.config",
       {"table_object_byte_count", "must be nonzero"}},
      {"undecodable quarantine inventory", ObjectLayout::quarantine_manifest(core::to_string(seed)).value(),
       "not an inventory", "", {"quarantine service failed"}},
      {"undecodable table manifest", ObjectLayout::branch_table_manifest(core::to_string(seed)).value(),
       "not a manifest", "", {"manifest service failed"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_object(c.object, c.bytes);
    auto request = request_for(seed);
    ASSERT_FALSE(request.has_value());
    if (!c.code.empty()) {
      EXPECT_EQ(request.error().code(), c.code);
    }
    for (const std::string& part : c.message_parts) {
      EXPECT_NE(request.error().to_string().find(part), std::string::npos) << request.error().to_string();
    }
    // Removing the object keeps the cases independent, as a leftover would make the next one fail
    // for the wrong input. The request that follows must succeed, which also shows that a failure
    // does not stick in the runtime.
    std::filesystem::remove(object_path(c.object));
    EXPECT_TRUE(request_for(seed).has_value());
  }
}

TEST_F(DurableTableRetentionTest, PinnedListIsBranchStatesThenInFlightThenFrontier) {
  commit_and_flush(seed, "a");
  commit_and_flush(seed, "b");
  const std::vector<ObjectName> published = published_objects(seed);
  ASSERT_EQ(published.size(), 2u);
  const ObjectName building = stray_table_name(seed, "being-built");
  // The name is reserved without any file being written for it, so it can reach the pinned list
  // only through the reservation.
  InFlightOutputsGuard reservation(runtime->in_flight_table_outputs());
  reservation.reserve(building);

  // Named both by the live state and by the published manifest: listed twice.
  std::vector<ObjectName> expected = published;
  // The expected list has five entries: two from the live state, the reserved one, then the same
  // two from the manifest. Comparing vectors checks both the order and the repeats, which a set
  // would hide.
  expected.push_back(building);
  expected.insert(expected.end(), published.begin(), published.end());
  EXPECT_EQ(runtime->reclaim().reclaim_pinned_table_objects(), expected);
  // The in-memory list is the first part alone, without the reservation or the manifest's names.
  EXPECT_EQ(in_memory_pinned_table_objects(runtime->branch_catalog(), runtime->table_catalog().tables()), published);
}

TEST_F(DurableTableRetentionTest, CheckedOutOrDeletedBranchPinsOnlyThroughItsManifest) {
  ASSERT_TRUE(runtime->branch_operations().create_branch(other_branch(), 1, std::nullopt).has_value());
  commit_and_flush(other_branch(), "k");
  const std::vector<ObjectName> published = published_objects(other_branch());
  ASSERT_EQ(published.size(), 1u);

  // Checking the state out takes it away from the catalog while the manifest stays on disk. The
  // in-memory list therefore becomes empty, but the full list still holds the table, now once
  // instead of twice.
  auto taken = DurableRuntimeTestSeam::check_out_branch_state(*runtime, other_branch(), 1);
  ASSERT_TRUE(taken.has_value()) << taken.error().to_string();
  EXPECT_TRUE(in_memory_pinned_table_objects(runtime->branch_catalog(), runtime->table_catalog().tables()).empty());
  EXPECT_EQ(runtime->reclaim().reclaim_pinned_table_objects(), published);
  // The state is moved back in, and the in-memory list must then match what it was before, so a
  // check-out leaves no lasting gap.
  ASSERT_TRUE(DurableRuntimeTestSeam::check_in_branch_state(*runtime, std::move(*taken)).has_value());
  EXPECT_EQ(in_memory_pinned_table_objects(runtime->branch_catalog(), runtime->table_catalog().tables()), published);

  ASSERT_TRUE(runtime->branch_operations().delete_branch(other_branch(), 1, std::nullopt).has_value());
  // Only the in-memory part is checked after the deletion; nothing here covers what the full
  // pinned list holds at that point.
  EXPECT_TRUE(in_memory_pinned_table_objects(runtime->branch_catalog(), runtime->table_catalog().tables()).empty());
}

TEST_F(DurableTableRetentionTest, InheritedLayersPinTheSourcesTables) {
  commit_and_flush(seed, "a");
  const std::vector<ObjectName> published = published_objects(seed);
  ASSERT_EQ(published.size(), 1u);
  // The fork is taken at the currently visible version, so the flushed commit of the seed falls
  // within what the child can see.
  const core::CommitVersion visible(runtime->published_visible_version()->load());
  auto forked =
      runtime->branch_operations().fork_at_retained_version(seed, other_branch(), 1, visible, visible, std::nullopt);
  ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
  // Without an inherited layer the child would have nothing of the seed's to pin, and the check
  // below would not be testing inheritance.
  ASSERT_FALSE((*runtime->branch_catalog().branch_state(other_branch()))->inherited().empty());

  // With the source's own state out of reach, the child's layer still pins its table.
  auto taken = DurableRuntimeTestSeam::check_out_branch_state(
      *runtime, seed, runtime->branch_catalog().registry().find(seed)->generation);
  ASSERT_TRUE(taken.has_value()) << taken.error().to_string();
  const std::vector<ObjectName> pinned =
      in_memory_pinned_table_objects(runtime->branch_catalog(), runtime->table_catalog().tables());
  // A subset check, so further pinned names are allowed. std::includes needs both ranges sorted:
  // published holds one name, and pinned has to come back in ascending order.
  EXPECT_TRUE(std::includes(pinned.begin(), pinned.end(), published.begin(), published.end()));
  ASSERT_TRUE(DurableRuntimeTestSeam::check_in_branch_state(*runtime, std::move(*taken)).has_value());
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
