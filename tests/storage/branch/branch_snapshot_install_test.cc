/*
 * Tests installing snapshot rows as level 0 tables in empty branches. from_rows groups rows by
 * branch and sorts them; install_snapshot_rows_into_branches then checks the request and the state
 * set, cuts each group into tables named by their content, and changes the branches only once all
 * groups have passed. The refusal tests therefore also look at the branches afterwards, to see
 * that nothing moved. The final test carries random commits through checkpoint, snapshot storage
 * and install, and compares reads with a simple model.
 */
#include "storage/branch/branch_snapshot_install.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <random>

#include "fixtures/rows.h"
#include "fixtures/service_backends.h"
#include "storage/branch/branch_checkpoint_rows.h"
#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_placements.h"
#include "storage/branch/branch_point_read.h"
#include "storage/branch/branch_scan.h"
#include "storage/branch/branch_scan_bounds.h"
#include "storage/format/snapshot_rows.h"
#include "storage/service/checkpoint_service.h"
#include "storage/service/snapshot_service.h"
#include "storage/table/table_key.h"

namespace morvex::storage::branch {
namespace branch_snapshot_install_test {
namespace {

using test::branch;
using test::pkey;
using test::row;
using test::tombstone;
using K = BranchRuntimeError::Kind;

const BranchRuntimeConfig kConfig{4, 2, 8, uint64_t{1} << 30};

BranchLocalState empty_state(uint8_t fill) { return BranchLocalState::create(branch(fill), kConfig).value(); }

// The timestamp follows the version, so rows with versions up to 5 have a largest timestamp of
// 1005, which a test below expects in the outcome.
StorageRow row_of(uint8_t fill, std::string_view key, uint64_t version, std::string_view value = "v") {
  return row(pkey(key, "default", 0x20, fill), version, value, 1000 + version);
}

std::vector<std::string> identity_texts(const BranchSnapshotInstallOutcome& outcome) {
  std::vector<std::string> out;
  for (const auto& identity : outcome.table_identities) out.push_back(identity.str());
  return out;
}

// Keeps the order of the level, since the tests compare it with the order in which the tables were
// cut.
std::vector<std::string> level0_identities(const BranchLocalState& state) {
  std::vector<std::string> out;
  for (const auto& table : state.levels()[0]) out.push_back(table.identity());
  return out;
}

// The digest written out the long way, independently of the code under test.
std::string expected_digest(const std::vector<StorageRow>& rows) {
  std::vector<uint8_t> input;
  // Least significant byte first: 1005, which is 0x3ED, becomes ED 03 and six zero bytes.
  auto le64 = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) input.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // Each row adds its internal key, timestamp, expiry, a tombstone byte, the value's length and
  // the value, in row order. Table names depend on this exact layout, so changing a width or the
  // order renames tables even when the rows are the same.
  for (const auto& r : rows) {
    const auto key = table::TableInternalKeyBytes::from_row(r);
    input.insert(input.end(), key.span().begin(), key.span().end());
    le64(r.timestamp.get());
    le64(r.expiry.get());
    input.push_back(r.is_tombstone ? 1 : 0);
    le64(r.value.size());
    input.insert(input.end(), r.value.begin(), r.value.end());
  }
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr);
  // Each snprintf writes two digits and a terminator, and the next call overwrites that
  // terminator. 32 bytes give 64 digits, with the last terminator in the 65th place.
  char hex[65];
  for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::string(hex, 64);
}

TEST(BranchSnapshotInstallRequestTest, GroupsRowsByBranchInKeyOrder) {
  // Rows of B, A, B: two groups, A first, each sorted by internal key.
  std::vector<StorageRow> rows = {row_of(0x22, "z", 1), row_of(0x11, "m", 4), row_of(0x22, "a", 2),
                                  row_of(0x22, "z", 3)};
  // The prefix is passed once as a string_view and once as a std::string; both calls must produce
  // the same request.
  for (int form = 0; form < 2; ++form) {
    const std::string prefix = "ckpt";
    auto request = form == 0 ? BranchSnapshotInstallRequest::from_rows(std::string_view(prefix), rows)
                             : BranchSnapshotInstallRequest::from_rows(prefix, rows);
    ASSERT_TRUE(request.has_value()) << request.error().to_string();
    EXPECT_EQ(request->identity_prefix, "ckpt");
    EXPECT_EQ(request->filter_bits_per_key, std::nullopt);
    EXPECT_EQ(request->rows_per_block, 256u);
    EXPECT_EQ(request->target_data_block_size, 16384u);
    EXPECT_EQ(request->block_codec, format::table::TableBlockCodec::None);
    // The test of table cutting below keeps this default: 4096 rows fill one table and one more
    // row starts a second.
    EXPECT_EQ(request->max_rows_per_output_table, 4096u);
    ASSERT_EQ(request->groups.size(), 2u);
    EXPECT_EQ(request->groups[0].branch_id, branch(0x11));
    EXPECT_EQ(request->groups[0].rows, std::vector<StorageRow>{row_of(0x11, "m", 4)});
    EXPECT_EQ(request->groups[1].branch_id, branch(0x22));
    // Under the same key "z", version 3 comes before version 1: internal keys put newer versions
    // first.
    EXPECT_EQ(request->groups[1].rows,
              (std::vector<StorageRow>{row_of(0x22, "a", 2), row_of(0x22, "z", 3), row_of(0x22, "z", 1)}));
  }
}

TEST(BranchSnapshotInstallRequestTest, RefusesPrefixesThatAreNotOneNameComponent) {
  struct Case {
    std::string prefix;
    const char* reason;
  };
  const Case cases[] = {{"", "must not be empty"},
                        {"a/b", "must be an opaque single component"},
                        {std::string("a\0b", 3), "must be an opaque single component"}};
  // The refusal comes from the table layer and is wrapped, so the kind is TableRuntime and the
  // detail has to be read through table_source().
  for (const Case& c : cases) {
    auto refused = BranchSnapshotInstallRequest::from_rows(c.prefix, {row_of(0x11, "a", 1)});
    ASSERT_FALSE(refused.has_value());
    ASSERT_EQ(refused.error().kind(), K::TableRuntime);
    EXPECT_EQ(refused.error().table_source()->to_string(),
              table::TableRuntimeError::invalid_config("table_identity", c.reason).to_string());
  }
}

TEST(BranchSnapshotInstallTest, NamesTablesByContentAndCutsThemAtTheRowLimit) {
  std::vector<StorageRow> rows;
  // Numbering from 100000 keeps all keys the same width, k100000 to k104096, so the order of
  // creation is also key order. The expected digests are taken over this vector as it stands and
  // would not match if the install had to reorder it. Versions cycle from 1 to 5.
  for (int i = 0; i < 4097; ++i) rows.push_back(row_of(0x11, "k" + std::to_string(100000 + i), 1 + i % 5));
  for (const size_t count : {size_t{4096}, size_t{4097}}) {
    SCOPED_TRACE(count);
    std::vector<StorageRow> group(rows.begin(), rows.begin() + count);
    std::vector<BranchLocalState> set;
    set.push_back(empty_state(0x11));
    auto request = BranchSnapshotInstallRequest::from_rows("pfx", group).value();
    auto outcome = install_snapshot_rows_into_branches(set, request);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();

    // A table name is the prefix, "snapshot", the branch, the chunk's number from zero and the
    // digest of that chunk's rows alone. In the 4097 case the second digest therefore covers just
    // the last row.
    const std::string stem = "pfx-snapshot-" + core::to_string(branch(0x11)) + "-";
    std::vector<std::string> expected = {
        stem + "0-" + expected_digest({group.begin(), group.begin() + 4096})};
    if (count == 4097) expected.push_back(stem + "1-" + expected_digest({group.back()}));
    EXPECT_EQ(identity_texts(*outcome), expected);
    EXPECT_EQ(outcome->installed_rows, count);
    EXPECT_EQ(outcome->installed_tables, expected.size());
    EXPECT_EQ(outcome->installed_branches, 1u);
    EXPECT_EQ(outcome->max_timestamp, core::Timestamp(1005));

    // Level 0 lists chunk 0 first; the state holds nothing else.
    const BranchLocalState& installed = set[0];
    EXPECT_EQ(level0_identities(installed), expected);
    EXPECT_EQ(installed.levels()[0].back().row_count(), count == 4097 ? 1u : 4096u);
    EXPECT_EQ(installed.memtables().active_row_count(), 0u);
    EXPECT_TRUE(installed.frozen().empty());
    EXPECT_EQ(installed.own_tables().table_count(), expected.size());
    EXPECT_EQ(installed.max_commit_version(), core::CommitVersion(5));
  }
}

TEST(BranchSnapshotInstallTest, EmptyRequestAndMissingBranch) {
  std::vector<BranchLocalState> set;
  set.push_back(empty_state(0x11));
  // A request without groups succeeds and reports an empty outcome, whereas a group without rows
  // is refused in the next test.
  auto empty = install_snapshot_rows_into_branches(set, BranchSnapshotInstallRequest::from_rows("p", {}).value());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, BranchSnapshotInstallOutcome{});
  EXPECT_TRUE(set[0].is_empty());

  // Groups are in branch order, so 0x11, which has a state, comes before 0x44, which has none. The
  // failure thus arrives after a group that could have been installed.
  auto missing = install_snapshot_rows_into_branches(
      set, BranchSnapshotInstallRequest::from_rows("p", {row_of(0x11, "a", 1), row_of(0x44, "a", 1)}).value());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), BranchRuntimeError(branch_error::BranchNotFound{branch(0x44)}));
  EXPECT_TRUE(set[0].is_empty());  // the first group was staged, never installed
}

// Each refusal of the request or the set, with the state set left untouched.
TEST(BranchSnapshotInstallTest, RefusesBadRequestsAndSets) {
  using table::TableRuntimeError;
  // Starts each case from a valid request. The faults are added afterwards because from_rows sorts
  // and groups its rows, and so would undo a wrong order before the install could see it.
  const auto base = [] { return BranchSnapshotInstallRequest::from_rows("p", {row_of(0x11, "a", 1)}).value(); };
  const auto group = [](uint8_t fill, std::vector<StorageRow> rows) {
    return BranchSnapshotInstallGroup{std::move(rows), branch(fill)};
  };
  struct Case {
    const char* name;
    std::function<void(BranchSnapshotInstallRequest&)> change;
    BranchRuntimeError expected;
    bool duplicate_states = false;
  };
  // Each case breaks one rule and expects that rule's own error. In "equal keys" the two rows
  // differ in value but share key and version, which is enough to make them duplicates;
  // "decreasing" has distinct keys in the wrong order and gets a different error. "duplicate
  // states" leaves the request valid and spoils the set instead.
  const std::vector<Case> cases = {
      {"block size", [](auto& r) { r.target_data_block_size = 0; },
       TableRuntimeError::invalid_config("target_data_block_size", "must be nonzero")},
      {"rows per block", [](auto& r) { r.rows_per_block = 0; },
       TableRuntimeError::invalid_config("rows_per_block", "must be nonzero")},
      {"filter", [](auto& r) { r.filter_bits_per_key = 0; },
       TableRuntimeError::invalid_config("filter_bits_per_key", "must be nonzero")},
      {"max rows", [](auto& r) { r.max_rows_per_output_table = 0; },
       branch_error::InvalidSnapshotInstall{"max rows per output table must be nonzero"}},
      {"order",
       [&](auto& r) { r.groups = {group(0x22, {row_of(0x22, "a", 1)}), group(0x11, {row_of(0x11, "a", 1)})}; },
       branch_error::InvalidSnapshotInstall{"snapshot install branch groups must be sorted by branch id"}},
      {"unique",
       [&](auto& r) { r.groups = {group(0x11, {row_of(0x11, "a", 1)}), group(0x11, {row_of(0x11, "b", 1)})}; },
       branch_error::InvalidSnapshotInstall{"snapshot install branch groups must be unique"}},
      {"empty group", [&](auto& r) { r.groups.push_back(group(0x22, {})); },
       branch_error::InvalidSnapshotInstall{"snapshot install branch groups must not be empty"}},
      {"other branch", [&](auto& r) { r.groups[0].rows.push_back(row_of(0x22, "b", 1)); },
       branch_error::InvalidBranchRow{"physical key branch id does not match branch"}},
      {"equal keys", [&](auto& r) { r.groups[0].rows.push_back(row_of(0x11, "a", 1, "other")); },
       TableRuntimeError::duplicate_internal_key(
           table::TableInternalKeyBytes::from_row(row_of(0x11, "a", 1)).to_vector())},
      {"decreasing", [&](auto& r) { r.groups[0].rows = {row_of(0x11, "b", 1), row_of(0x11, "a", 1)}; },
       branch_error::InvalidSnapshotInstall{"snapshot install rows must be strictly sorted by internal key"}},
      {"duplicate states", [](auto&) {},
       branch_error::InvalidBranchState{"branch state set must not contain duplicate branches"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BranchLocalState> set;
    set.push_back(empty_state(0x11));
    // Branch 0x22 is present so that the cases naming it fail for their own fault and not for a
    // missing branch.
    set.push_back(empty_state(0x22));
    if (c.duplicate_states) set.push_back(empty_state(0x11));
    BranchSnapshotInstallRequest request = base();
    c.change(request);
    auto refused = install_snapshot_rows_into_branches(set, request);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.expected) << refused.error().to_string();
    for (const auto& state : set) EXPECT_TRUE(state.is_empty());
  }
}

TEST(BranchSnapshotInstallTest, FailureOfALaterGroupLeavesTheSetUnchanged) {
  std::vector<BranchLocalState> set;
  set.push_back(empty_state(0x11));
  set.push_back(empty_state(0x22));
  // A single row in the active memtable is enough to make the branch count as non-empty, even
  // though it has no tables.
  ASSERT_TRUE(set[1].append_committed_row(row_of(0x22, "held", 3)).has_value());
  auto refused = install_snapshot_rows_into_branches(
      set, BranchSnapshotInstallRequest::from_rows("p", {row_of(0x11, "a", 1), row_of(0x22, "b", 2)}).value());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            BranchRuntimeError(branch_error::InvalidSnapshotInstall{"snapshot install target branch must be empty"}));
  // Group 0x11 comes first and is valid by itself, so this fails if groups are installed one at a
  // time as they pass.
  EXPECT_TRUE(set[0].is_empty());
  EXPECT_EQ(set[1].memtables().active_row_count(), 1u);
  EXPECT_EQ(set[1].own_tables().table_count(), 0u);
}

// The same rows under the same prefix give the same names; installing them
// again where one of those tables is still reachable (through the inherited
// layer of a fork child) must not create a second table of that name.
TEST(BranchSnapshotInstallTest, SameRowsSameNamesAndNoCollisionWithReachableTables) {
  const std::vector<StorageRow> rows = {row_of(0x11, "a", 1), row_of(0x11, "b", 2), row_of(0x11, "c", 2)};
  auto request = BranchSnapshotInstallRequest::from_rows("p", rows).value();
  // Three rows at two per table give chunk 0 with "a" and "b" and chunk 1 with "c".
  request.max_rows_per_output_table = 2;

  std::vector<BranchLocalState> first;
  first.push_back(empty_state(0x11));
  auto installed = install_snapshot_rows_into_branches(first, request);
  ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
  ASSERT_EQ(installed->table_identities.size(), 2u);

  std::vector<BranchLocalState> again;
  again.push_back(empty_state(0x11));
  // Compares whole outcomes, names included: the same request on another empty branch has to give
  // an equal result.
  EXPECT_EQ(install_snapshot_rows_into_branches(again, request).value(), *installed);

  BranchLocalState child = empty_state(0x33);
  BranchLevels reachable(1);
  // Chunk 0's name is still free and only the second output collides, so checking just the first
  // name would miss it.
  reachable[0].push_back(first[0].levels()[0][1]);  // chunk 1 only
  // The layer is marked Unavailable, yet its table still counts as reachable for the name check.
  auto layer = BranchInheritedLayer::create(
      BranchInheritedLayerDescriptor{branch(0x11), core::CommitVersion(2), 1, BranchInheritedLayerStatus::Unavailable},
      reachable);
  ASSERT_TRUE(layer.has_value()) << layer.error().to_string();
  BranchPlacements(child).push_farthest_inherited_layer(std::move(*layer));
  std::vector<BranchLocalState> set;
  // The target 0x11 is empty here and the clashing table belongs to 0x33, so the search has to
  // cover the whole set and not just the branch being filled.
  set.push_back(empty_state(0x11));
  set.push_back(std::move(child));
  auto refused = install_snapshot_rows_into_branches(set, request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "branch snapshot install request is invalid: snapshot output identity must not collide with existing "
            "reachable table");
  EXPECT_TRUE(set[0].is_empty());
}

// The whole road of a checkpoint and its recovery: seeded commits on two
// branches fill memtables (rotated now and then); the checkpoint rows are
// written as a snapshot through the checkpoint service into a real directory,
// read back through the snapshot and row formats, and installed into fresh
// branches cut into small tables. Every point read and full scan, as of every
// version, must agree with a model of the commits and with the original branch.
TEST(BranchSnapshotInstallTest, CheckpointThenInstallReadsLikeTheModelAtEveryVersion) {
  using namespace service;
  for (const uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 gen(seed);
    const uint8_t fills[] = {0x11, 0x22};
    std::vector<BranchLocalState> originals;
    for (uint8_t fill : fills) originals.push_back(empty_state(fill));
    std::vector<StorageRow> model;
    const uint64_t versions = 40;
    // Each version is one commit on one of the two branches, so a branch has gaps in its versions,
    // and reads at those must fall back to an older commit.
    for (uint64_t v = 1; v <= versions; ++v) {
      const size_t b = gen() % 2;
      // The map keeps one row per key, the last one written. Two rows with the same key and
      // version would share an internal key. It also yields the rows in key order.
      std::map<std::string, StorageRow> commit;
      for (int n = 1 + gen() % 3; n > 0; --n) {
        const std::string key = "k" + std::to_string(gen() % 10);
        // About one row in five is a tombstone. Of the others, about one in four has an expiry
        // above 10,000, far beyond the timestamps used here, 501 to 540.
        StorageRow r = gen() % 5 == 0 ? tombstone(pkey(key, "default", 0x20, fills[b]), v, 500 + v)
                                      : row(pkey(key, "default", 0x20, fills[b]), v,
                                            "v" + std::to_string(v) + std::string(gen() % 40, 'x'), 500 + v,
                                            gen() % 4 == 0 ? 10'000 + v : 0);
        commit.insert_or_assign(key, std::move(r));
      }
      std::vector<StorageRow> rows;
      for (auto& [_, r] : commit) rows.push_back(r);
      ASSERT_TRUE(originals[b].append_committed_rows_atomically(std::span<const StorageRow>(rows)).has_value());
      model.insert(model.end(), rows.begin(), rows.end());
      // Rotation leaves some rows in frozen tables and some in the active one, and the checkpoint
      // has to collect both.
      if (gen() % 6 == 0) (void)originals[b].rotate_active();
    }

    std::vector<StorageRow> checkpoint;
    for (const auto& state : originals) {
      auto rows = checkpoint_rows(state, core::CommitVersion(versions));
      ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
      checkpoint.insert(checkpoint.end(), rows->begin(), rows->end());
    }
    // The checkpoint must keep old versions and tombstones as well as the newest rows; otherwise
    // the reads at earlier versions below could not match.
    ASSERT_EQ(checkpoint.size(), model.size());

    auto env = morvex::testing::local_service_backend();
    const DatabaseId db{7};
    // The manifest has to exist first: the snapshot id is read back from it after the checkpoint.
    ASSERT_TRUE(DatabaseManifestService(env.handle).create_initial(db, "identity").has_value());
    std::vector<SnapshotSection> sections;
    sections.push_back(format::snapshot_rows::encode_snapshot_row_section(checkpoint).value());
    auto written = CheckpointService(env.handle)
                       .checkpoint(CheckpointRequest{.flush_boundary = std::nullopt,
                                                     .codec_id = "identity",
                                                     .sections = std::move(sections),
                                                     .database_id = db,
                                                     .active_wal_segment = 2,
                                                     .snapshot_id = 1,
                                                     .snapshot_watermark = versions,
                                                     .created_at = core::Timestamp(1)});
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
    // Finds the snapshot through the stored manifest, as a recovery would, and not through the id
    // used above.
    const DatabaseManifest manifest = DatabaseManifestService(env.handle).load_required().value();
    auto container = SnapshotService(env.handle).load_required_for_codec(*manifest.snapshot_id, db, "identity");
    ASSERT_TRUE(container.has_value()) << container.error().to_string();
    auto recovered_rows = format::snapshot_rows::decode_snapshot_row_payload(container->sections.at(0).payload);
    ASSERT_TRUE(recovered_rows.has_value());

    auto request = BranchSnapshotInstallRequest::from_rows("recovered", std::move(*recovered_rows));
    ASSERT_TRUE(request.has_value());
    // Tables of 4, 5 or 6 rows, depending on the seed, with blocks of two rows, let the versions
    // of one key spread over several blocks and tables.
    request->max_rows_per_output_table = 3 + seed;
    request->rows_per_block = 2;
    std::vector<BranchLocalState> recovered;
    for (uint8_t fill : fills) recovered.push_back(empty_state(fill));
    auto outcome = install_snapshot_rows_into_branches(recovered, *request);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(outcome->installed_rows, model.size());
    // Needs both branches to have received a commit, since a branch without rows gets no group.
    // Keep this in mind when changing the seeds or the number of versions.
    EXPECT_EQ(outcome->installed_branches, 2u);

    for (size_t b = 0; b < 2; ++b) {
      const BranchReadView installed = recovered[b].capture_read_view().value();
      const BranchReadView original = originals[b].capture_read_view().value();
      // Starts at version 0, before the first commit, where every key must be absent and the scan
      // empty.
      for (uint64_t v = 0; v <= versions; ++v) {
        const BranchReadBound bound = BranchReadBound::at_version(core::CommitVersion(v));
        std::vector<StorageRow> expected_scan;
        // The keys k0 to k9 have one digit, so counting up visits them in byte order and
        // expected_scan comes out sorted. An eleventh key, k10, would sort before k2 and break
        // that.
        for (int k = 0; k < 10; ++k) {
          const PhysicalKey key = pkey("k" + std::to_string(k), "default", 0x20, fills[b]);
          std::optional<StorageRow> newest;
          // The model's answer is the row with the highest version not above v. With versions 3
          // and 7 of a key, a read at 6 gives 3 and a read at 2 gives nothing. Tombstones are
          // kept, because both read functions used here return them.
          for (const auto& r : model) {
            if (r.physical_key == key && r.commit_version.get() <= v &&
                (!newest || r.commit_version > newest->commit_version)) {
              newest = r;
            }
          }
          if (newest) expected_scan.push_back(*newest);
          auto got = read_point_or_tombstone(installed, key, bound);
          ASSERT_TRUE(got.has_value()) << got.error().to_string();
          // Presence is asserted before the rows are compared, as the lines below dereference the
          // result.
          ASSERT_EQ(got->has_value(), newest.has_value()) << "key " << k << " at " << v;
          if (newest) {
            EXPECT_EQ((*got)->row, *newest) << "key " << k << " at " << v;
            EXPECT_EQ((*got)->row, read_point_or_tombstone(original, key, bound).value()->row);
          }
        }
        auto bounds = BranchScanBounds::range(branch(fills[b]), "default", StorageSpaceId(0x20),
                                              table::TableKeyBound::unbounded(), table::TableKeyBound::unbounded())
                          .value();
        // The scan must return one row per visible key, in key order, though the table holds many
        // versions of it.
        auto scanned = scan_including_tombstones(installed, bounds, bound, std::nullopt);
        ASSERT_TRUE(scanned.has_value()) << scanned.error().to_string();
        std::vector<StorageRow> scan_rows;
        for (const auto& r : scanned.value()) scan_rows.push_back(r.row);
        EXPECT_EQ(scan_rows, expected_scan) << "scan at " << v;
      }
    }
  }
}

}  // namespace
}  // namespace branch_snapshot_install_test
}  // namespace morvex::storage::branch
