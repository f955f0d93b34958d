/*
 * Checks the wording and the contents of the WAL service's error values, which are built through
 * the static factories of WalServiceError. One test walks a table of operations, one walks a table
 * of errors with their full display text, and the last looks inside single errors: source,
 * operation, offset, debug form and equality. Nothing is opened or written here; object names and
 * backend errors are plain values made up for the cases. Display texts are compared whole, so a
 * change of wording in the service has to be repeated here.
 */
#include "storage/service/wal_error.h"

#include <gtest/gtest.h>

#include "fixtures/object_names.h"

namespace morvex::storage::service {
namespace {

using backend::BackendError;
using backend::BackendErrorKind;
using morvex::testing::object_name;
using E = WalServiceError;

TEST(WalErrorTest, OperationTexts) {
  // The phrases start with a verb and read on after "failed to": the text for List turns up again
  // in "failed to list WAL segments: disk gone".
  const std::pair<WalOperation, const char*> cases[] = {
      {WalOperation::Open, "open WAL"},           {WalOperation::CreateSegment, "create WAL segment"},
      {WalOperation::Append, "append WAL record"}, {WalOperation::Sync, "sync WAL segment"},
      {WalOperation::Repair, "repair WAL segment"}, {WalOperation::List, "list WAL segments"},
      {WalOperation::Read, "read WAL segment"},   {WalOperation::Flush, "flush WAL append buffer"},
  };
  for (const auto& [operation, text] : cases) EXPECT_EQ(to_string(operation), text);
  // The debug form is the enumerator's own spelling, and an error's debug string embeds it, as in
  // "operation: Sync".
  EXPECT_EQ(debug_string(WalOperation::CreateSegment), "CreateSegment");
}

TEST(WalErrorTest, DisplayTexts) {
  const ObjectName seg1 = object_name("wal/0000000000000001");
  const ObjectName seg2 = object_name("wal/0000000000000002");
  const BackendError io(BackendErrorKind::Unavailable, "disk gone");
  // A publish error already carries the object name and the cause, so E::publish takes neither
  // separately and the display text ends with this error's own text.
  const backend::PublishError publish(seg1, io, backend::PublishFailureKind::VisibilityUnknown);
  // Rows with a layout, format or publish cause take that part of the expected text from the
  // cause's own to_string, so rewording the cause does not break them. A backend cause adds just
  // its message, "disk gone", without its kind.
  const struct {
    E error;
    std::string text;
  } cases[] = {
      {E::invalid_config("segment_size"), "invalid WAL config field segment_size"},
      {E::unsupported_capability(backend::BackendCapability::DurableSync),
       "backend does not support WAL capability durable_sync"},
      {E::invalid_segment_id(0), "WAL segment id 0 is invalid"},
      {E::layout(LayoutError::level_out_of_range(10000)), "failed to build WAL object name: " +
                                                              LayoutError::level_out_of_range(10000).to_string()},
      {E::backend(WalOperation::Read, seg1, io), "failed to read WAL segment at wal/0000000000000001: disk gone"},
      {E::list(io), "failed to list WAL segments: disk gone"},
      {E::publish(WalOperation::Repair, publish), "failed to repair WAL segment: " + publish.to_string()},
      {E::format(WalOperation::Read, seg1, format::FormatError::invalid_length("wal_record_envelope")),
       "failed to read WAL segment bytes at wal/0000000000000001: " +
           format::FormatError::invalid_length("wal_record_envelope").to_string()},
      {E::format_at(WalOperation::Read, seg1, 179084, format::FormatError::invalid_length("wal_record_envelope")),
       "failed to read WAL segment bytes at wal/0000000000000001 offset 179084: " +
           format::FormatError::invalid_length("wal_record_envelope").to_string()},
      {E::database_mismatch(seg2, 2), "WAL segment 2 at wal/0000000000000002 belongs to a different database"},
      {E::record_too_large(2000, 1024), "WAL record frame of 2000 bytes exceeds segment size 1024"},
      {E::segment_id_overflow(UINT64_MAX), "WAL segment id overflow after 18446744073709551615"},
      {E::truncation_segment_mismatch(4, 5), "WAL truncation fact for segment 4 does not match active segment 5"},
      {E::invalid_truncation(3, 90, 90),
       "invalid WAL truncation fact for segment 3: valid_end_offset 90 must be strictly less than object_size 90"},
      {E::repair_uncertain(7), "WAL segment 7 repair durability is uncertain; reopen before appending"},
      {E::unexpected_append_offset(seg2, 100, 136),
       "WAL append at wal/0000000000000002 started at offset 136, expected 100"},
      {E::unexpected_append_length(seg2, 50, 20), "WAL append at wal/0000000000000002 wrote 20 bytes, expected 50"},
      {E::unexpected_object_size(seg2, 80, 70), "WAL object wal/0000000000000002 has size 70, expected 80"},
      {E::segment_inventory_gap(5), "WAL segment 5 is missing from an otherwise contiguous log"},
      {E::active_object_lost(3),
       "active WAL segment 3 vanished under a live writer; the log cannot be synced again"},
  };
  // The kind is printed on a mismatch because the whole table shares this one line.
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text) << name(c.error.kind());
}

TEST(WalErrorTest, SourcesAndDebugForm) {
  const ObjectName seg1 = object_name("wal/0000000000000001");
  const BackendError missing(BackendErrorKind::NotFound, "object wal/0000000000000001 was not found");
  const E backend_error = E::backend(WalOperation::Sync, seg1, missing);
  // This check is fatal because the next line dereferences the pointer.
  ASSERT_NE(backend_error.backend_source(), nullptr);
  EXPECT_EQ(*backend_error.backend_source(), missing);
  EXPECT_EQ(backend_error.operation(), WalOperation::Sync);
  EXPECT_EQ(backend_error.debug_string(),
            "Backend { operation: Sync, object: ObjectName(\"wal/0000000000000001\"), source: " +
                missing.debug_string() + " }");
  // This kind wraps no cause and belongs to no operation, so the lookups below must come back
  // empty rather than with some default.
  const E gap = E::segment_inventory_gap(5);
  EXPECT_FALSE(gap.has_source());
  EXPECT_EQ(gap.operation(), std::nullopt);
  EXPECT_EQ(gap.debug_string(), "SegmentInventoryGap { missing_segment: 5 }");
  EXPECT_EQ(E::unexpected_append_offset(seg1, 100, 136).debug_string(),
            "UnexpectedAppendOffset { object: ObjectName(\"wal/0000000000000001\"), expected: 100, actual: 136 }");
  // Text fields are quoted in the debug form, while numbers stand bare, as in "missing_segment: 5"
  // above.
  EXPECT_EQ(E::invalid_config("codec_id").debug_string(), "InvalidConfig { field: \"codec_id\" }");
  const E format_error = E::format(WalOperation::Read, seg1, format::FormatError::invalid_magic("wal_segment_header"));
  ASSERT_NE(format_error.format_source(), nullptr);
  // A source accessor answers for its own type of cause, so a caller can ask for both without
  // looking at the kind first.
  EXPECT_EQ(format_error.backend_source(), nullptr);
  // An unknown offset is empty, not 0, which could be a real position.
  EXPECT_EQ(format_error.offset(), std::nullopt);
  // Damage at a known offset keeps it, and differs from the same damage elsewhere.
  const E at = E::format_at(WalOperation::Read, seg1, 52, format::FormatError::invalid_magic("wal_segment_header"));
  EXPECT_EQ(at.offset(), 52u);
  EXPECT_NE(at.debug_string().find("offset: 52, source: "), std::string::npos) << at.debug_string();
  // Operation, object and cause are the same in both; the offset alone, 52 against none, makes
  // them unequal.
  EXPECT_NE(at, format_error);
  EXPECT_NE(at, E::format_at(WalOperation::Read, seg1, 53, format::FormatError::invalid_magic("wal_segment_header")));
  // Copies compare equal; a different field does not.
  const E copy = gap;
  EXPECT_EQ(copy, gap);
  EXPECT_NE(E::segment_inventory_gap(6), gap);
}

}  // namespace
}  // namespace morvex::storage::service
