/*
 * Encodes control-plane records to bytes and decodes them again, then feeds the decoders damaged
 * rows and checks the error each returns. Damaged rows come from two sources: `raw` assembles one
 * from its parts, and the branch tests cut or patch bytes of a properly encoded row. The offsets
 * used for that are counted from the row layout, so a change in field order or width must be
 * carried into them. The tests share no state and touch no store, so they can run in any order.
 */
#include "engine/control/control_records.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/branch/branch_identity.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::control {
namespace {

using branch::BranchCatalogRecord;
using branch::BranchName;
using data::kv::ProductSpace;

using test::name;
using test::space;

// The bytes are the family name, a zero separator, the payload version and the body. The version
// therefore sits at `family.size() + 1` and the body starts at `family.size() + 2`. The body is
// copied as given, so callers must write length prefixes and counts themselves.
ControlBytes raw(std::string_view family, std::initializer_list<uint8_t> body, uint8_t version = 1) {
  ControlBytes out(family.begin(), family.end());
  out.push_back(0x00);
  out.push_back(version);
  out.insert(out.end(), body);
  return out;
}

using test::expect_error;

// The sizes are pinned beside the round trips because a layout change made in both encoder and
// decoder would still round-trip, yet rows stored earlier would no longer match it.
TEST(ControlRecordsTest, FixedRowsHaveTheirSizesAndRoundTrip) {
  EXPECT_EQ(encode_database_identity(1).size(), 26u);
  EXPECT_EQ(encode_local_instance_identity(1).size(), 32u);
  EXPECT_EQ(encode_storage_registry().size(), 30u);
  EXPECT_EQ(encode_migration_registry().size(), 28u);
  EXPECT_EQ(encode_capability_registry().size(), 32u);
  EXPECT_EQ(encode_reserved_system_space().size(), 41u);
  ASSERT_OK_AND_ASSIGN(uint16_t identity, decode_database_identity(encode_database_identity(1)));
  EXPECT_EQ(identity, 1);
  EXPECT_OK(decode_local_instance_identity(encode_local_instance_identity(1)));
  EXPECT_OK(decode_storage_registry(encode_storage_registry()));
  EXPECT_OK(decode_migration_registry(encode_migration_registry()));
  EXPECT_OK(decode_capability_registry(encode_capability_registry()));
  EXPECT_OK(decode_reserved_system_space(encode_reserved_system_space()));
  ASSERT_OK_AND_ASSIGN(auto default_name, decode_default_branch(encode_default_branch(name("main"))));
  EXPECT_EQ(default_name.as_str(), "main");
  ASSERT_OK_AND_ASSIGN(auto decoded_space, decode_space_record(encode_space_record(space("s1"))));
  EXPECT_EQ(decoded_space.as_str(), "s1");
}

TEST(ControlRecordsTest, BranchRecordsRoundTripWithEveryOptionalPresentOrAbsent) {
  auto plain = BranchCatalogRecord::root(name("default"), 1);
  // The numbers in this record all differ, from the parent generation 1 to the source merged
  // version 13, so a codec that swapped two of them would fail the equality check.
  auto full = BranchCatalogRecord::forked(
      name("child"), 7,
      branch::BranchParentRecord{name("default"), core::BranchId{}, 1, core::CommitVersion(5), core::Timestamp(6)});
  full.status = branch::BranchStatus::Deleted;
  full.created_version = core::CommitVersion(8);
  full.deleted_version = core::CommitVersion(9);
  full.state_revision = 10;
  full.merge_parent = branch::BranchMergeParentRecord{name("src"), core::BranchId{}, 2, core::CommitVersion(11),
                                                      core::Timestamp(12), core::CommitVersion(13)};
  for (const auto& record : {plain, full}) {
    ASSERT_OK_AND_ASSIGN(auto decoded, decode_branch_record(encode_branch_record(record)));
    EXPECT_EQ(decoded, record);
    // The pending form carries an operation kind along with the record. Running each kind over
    // both records shows that the kind does not disturb the optional fields.
    for (auto kind : {PendingOperationKind::Creation, PendingOperationKind::Deletion, PendingOperationKind::Promotion}) {
      ASSERT_OK_AND_ASSIGN(auto pending, decode_pending_branch_record(encode_pending_branch_record(record, kind)));
      EXPECT_EQ(pending.kind, kind);
      EXPECT_EQ(pending.record, record);
    }
  }
}

// A branch row may stop early at two points, and the decoder then takes the remaining optional
// fields as absent. Stopping inside a field that has begun is still data loss.
TEST(ControlRecordsTest, BranchBodyShorterForms) {
  auto record = BranchCatalogRecord::root(name("b"), 1);
  record.merge_parent = branch::BranchMergeParentRecord{name("src"), core::BranchId{}, 2, core::CommitVersion(11),
                                                        core::Timestamp(12), std::nullopt};
  ControlBytes full = encode_branch_record(record);
  // Ends after the merged timestamp: no source merged version tag.
  ControlBytes without_source(full.begin(), full.end() - 1);
  ASSERT_OK_AND_ASSIGN(auto decoded, decode_branch_record(without_source));
  EXPECT_EQ(decoded, record);
  // Ends after the state revision: no merge parent.
  ControlBytes plain = encode_branch_record(BranchCatalogRecord::root(name("b"), 1));
  // Without a merge parent the last byte is the merge flag, so this row ends just before it.
  ControlBytes no_merge(plain.begin(), plain.end() - 1);
  ASSERT_OK_AND_ASSIGN(auto decoded_plain, decode_branch_record(no_merge));
  EXPECT_FALSE(decoded_plain.merge_parent.has_value());
  // Ends inside the merge source generation.
  size_t merge_flag = plain.size() - 1;
  // The two rows are identical up to the merge flag, so the flag's offset in `plain` also holds in
  // `full`. After the flag come 2 bytes of name length, 3 of `src`, 16 of branch id and the first
  // 4 of the 8-byte generation. The cut row thus ends 26 bytes past the flag's offset.
  ControlBytes cut(full.begin(), full.begin() + merge_flag + 1 + 2 + 3 + 16 + 4);
  expect_error(decode_branch_record(cut), "data_loss.engine.control_plane",
               "control-plane row is truncated at merge source generation");
}

// Most rows here have one fault each. Where a row has two, the expected message fixes which check
// comes first.
TEST(ControlRecordsTest, EnvelopeAndFieldFailures) {
  ControlBytes family_only(kIdentityFamily.begin(), kIdentityFamily.end());
  // The row has the separator but no version byte. That counts as an unknown family, not as a
  // truncated row.
  family_only.push_back(0x00);
  expect_error(decode_database_identity(family_only), "data_loss.engine.control_plane",
               "control-plane row has an unknown payload family");
  expect_error(decode_database_identity(raw(kIdentityFamily, {})), "data_loss.engine.control_plane",
               "control-plane row is truncated at database identity layout version");
  // The body is the accepted layout version 1, so the payload version 2 in the envelope is the
  // only cause of the refusal.
  expect_error(decode_database_identity(raw(kIdentityFamily, {0, 1}, 2)),
               "failed_precondition.engine.control_payload_version",
               "control-plane row payload version is not supported");
  expect_error(decode_local_instance_identity(encode_database_identity(1)), "data_loss.engine.control_plane",
               "control-plane row has an unknown payload family");
  // Layout version 2 is itself unsupported, as the same body without the 9 shows below. Trailing
  // bytes are reported first, so the decoder checks the row's length before it judges the version.
  expect_error(decode_database_identity(raw(kIdentityFamily, {0, 2, 9})), "data_loss.engine.control_plane",
               "database identity row has trailing bytes");
  expect_error(decode_database_identity(raw(kIdentityFamily, {0, 2})), "failed_precondition.engine.layout_version",
               "database identity layout version is not supported");
  expect_error(decode_local_instance_identity(raw(kLocalInstanceFamily, {0, 3})),
               "failed_precondition.engine.layout_version",
               "local instance identity layout version is not supported");
  expect_error(decode_storage_registry(raw(kStorageRegistryFamily, {0, 1, '0', '1', '2', '4', '5'})),
               "failed_precondition.engine.storage_registry", "storage-space registry is not supported");
  // The body contains `kv` with one more byte behind it, so finding those two letters at the start
  // is not enough to count as KV support.
  expect_error(decode_capability_registry(raw(kCapabilityRegistryFamily, {0, 1, 'k', 'v', 'x'})),
               "failed_precondition.engine.capability_registry", "capability registry does not advertise KV support");
  expect_error(decode_migration_registry(raw(kMigrationRegistryFamily, {0, 2})),
               "failed_precondition.engine.migration_registry", "migration registry is not supported");
  // The pending index and a pending record belong to different families, so an index row handed to
  // the record decoder is refused at the envelope.
  ASSERT_OK_AND_ASSIGN(auto pending_index, encode_name_index(kPendingIndexFamily, {}));
  expect_error(decode_pending_branch_record(pending_index), "data_loss.engine.control_plane",
               "control-plane row has an unknown payload family");
  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 is not a continuation byte. The length prefix 2
  // is correct, so the name is read whole and fails on its encoding.
  expect_error(decode_default_branch(raw(kDefaultBranchFamily, {0, 2, 0xC3, 0x28})), "data_loss.engine.control_name",
               "control-plane name is not UTF-8");
  // This name is well-formed UTF-8, so it passes the codec and is refused by the branch-name
  // rules, which is why the code is `invalid_argument` and not `data_loss`.
  expect_error(decode_default_branch(raw(kDefaultBranchFamily, {0, 1, '_'})),
               "invalid_argument.engine.branch_name_reserved", "branch name is reserved for engine control data");
  expect_error(decode_reserved_system_space(raw(kReservedSpaceFamily, {0, 8, '_', 's', 'y', 's', 't', 'e', 'm', '_', 1})),
               "data_loss.engine.space_catalog", "reserved system space facts are invalid");
}

TEST(ControlRecordsTest, BranchBodyFlagFailures) {
  ControlBytes base = encode_branch_record(BranchCatalogRecord::root(name("b"), 1));
  // This record has no parent, versions or merge parent, so each of those is a single byte and the
  // tail has a fixed length. Subtracting the merge flag, the 8-byte revision, the two version
  // tags, the parent flag and the status itself puts the status 13 bytes before the end.
  const size_t status_at = base.size() - 1 - 8 - 1 - 1 - 1 - 1;  // before parent flag, created, deleted, revision, merge
  struct Case {
    size_t offset;
    uint8_t byte;
    std::string_view message;
  };
  const Case cases[] = {
      {status_at, 2, "branch record has an invalid status"},
      {status_at + 1, 2, "branch record has an invalid parent flag"},
      {base.size() - 1, 2, "branch record has an invalid merge parent flag"},
  };
  for (const auto& c : cases) {
    // Each case patches a fresh copy, so exactly one byte is wrong at a time.
    ControlBytes bad = base;
    bad[c.offset] = c.byte;
    expect_error(decode_branch_record(bad), "data_loss.engine.branch_catalog", c.message);
  }
  ControlBytes bad_optional = base;
  // Two bytes past the status is the tag of the created version. Tags of optional numbers are
  // refused by the shared row codec, hence the `control_plane` code in place of `branch_catalog`.
  bad_optional[status_at + 2] = 7;
  expect_error(decode_branch_record(bad_optional), "data_loss.engine.control_plane",
               "control-plane row has an invalid optional created version flag");
  ControlBytes trailing = base;
  trailing.push_back(0);
  expect_error(decode_branch_record(trailing), "data_loss.engine.control_plane", "branch catalog row has trailing bytes");
  ControlBytes pending = encode_pending_branch_record(BranchCatalogRecord::root(name("b"), 1), PendingOperationKind::Creation);
  // The kind is the first body byte, after the family, the separator and the version.
  pending[kPendingRecordFamily.size() + 2] = 3;
  expect_error(decode_pending_branch_record(pending), "data_loss.engine.branch_catalog",
               "pending branch record has an invalid operation kind");
  // An empty parent name is a branch-name error, not a codec error.
  ControlBytes empty_parent = raw(kBranchRecordFamily, {0, 1, 'b'});
  empty_parent.insert(empty_parent.end(), 32, 0);
  // Writes seven zeros and then a one, the generation 1 as eight big-endian bytes.
  for (int i = 0; i < 8; ++i) empty_parent.push_back(i == 7);
  empty_parent.push_back(0);        // status
  empty_parent.push_back(1);        // parent flag
  // These two zeros are a name length of 0. The row stops right after them, so the error also
  // shows that the name is checked before the rest of the parent is read.
  empty_parent.push_back(0);
  empty_parent.push_back(0);        // empty parent name
  expect_error(decode_branch_record(empty_parent), "invalid_argument.engine.branch_name", "branch name must not be empty");
}

TEST(ControlRecordsTest, NameListsAndSpaceIndex) {
  // 65535 is the largest count that fits the two-byte prefix, so both count bytes are 0xFF. One
  // more name would wrap to zero, and the encoder refuses it.
  std::vector<BranchName> many(65535, name("x"));
  ASSERT_OK_AND_ASSIGN(auto encoded, encode_name_index(kBranchIndexFamily, many));
  EXPECT_EQ(encoded[kBranchIndexFamily.size() + 2], 0xFF);
  EXPECT_EQ(encoded[kBranchIndexFamily.size() + 3], 0xFF);
  many.push_back(name("x"));
  expect_error(encode_name_index(kBranchIndexFamily, many), "invalid_argument.engine.branch_catalog",
               "branch catalog contains too many entries");
  // Any order and duplicates are the loader's concern.
  std::vector<BranchName> unordered = {name("b"), name("a"), name("b")};
  ASSERT_OK_AND_ASSIGN(auto list, encode_name_index(kBranchIndexFamily, unordered));
  ASSERT_OK_AND_ASSIGN(auto decoded, decode_name_index(list, kBranchIndexFamily, kBranchIndexLabel));
  EXPECT_EQ(decoded, unordered);

  std::vector<ProductSpace> spaces(65536, space("s"));
  expect_error(encode_space_index(spaces), "invalid_argument.engine.space_catalog",
               "space catalog contains too many entries");
  // A name sorts before a longer name it is a prefix of, so `a`, `ab`, `b` is in order.
  std::vector<ProductSpace> prefix_first = {space("a"), space("ab"), space("b")};
  ASSERT_OK_AND_ASSIGN(auto index, encode_space_index(prefix_first));
  ASSERT_OK_AND_ASSIGN(auto decoded_spaces, decode_space_index(index));
  EXPECT_EQ(decoded_spaces, prefix_first);
  // The encoder does not check order, so it can produce both bad lists, a duplicate and a
  // descending pair. The decoder is what enforces strictly ascending names.
  for (std::vector<ProductSpace> bad : {std::vector{space("a"), space("a")}, std::vector{space("b"), space("a")}}) {
    ASSERT_OK_AND_ASSIGN(auto bad_index, encode_space_index(bad));
    expect_error(decode_space_index(bad_index), "data_loss.engine.space_catalog",
                 "space index entries must be sorted and unique");
  }
  // The body reads as count 1, name length 1 and the name `_`. The bad name is reported as damage
  // to the catalog, not as a bad argument.
  ControlBytes reserved_entry = raw(kSpaceIndexFamily, {0, 1, 0, 1, '_'});
  expect_error(decode_space_index(reserved_entry), "data_loss.engine.space_catalog",
               "space index contains an invalid product space");
  expect_error(decode_space_record(raw(kSpaceRecordFamily, {0, 0})), "data_loss.engine.space_catalog",
               "space record contains an invalid product space");
}

}  // namespace
}  // namespace morvex::engine::control
