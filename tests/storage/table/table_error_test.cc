/*
 * Pins down the texts and accessors of TableRuntimeError, along with bounded_hex_bytes, whose
 * shortened hex form shows up in the messages that carry row keys. Errors are built through static
 * factories, then read back as a kind, a message and, for some kinds, an underlying cause. Two
 * sorts of cause are told apart: a FormatError reached through format_source, and a lower-layer
 * error reached through attached_source and shared between copies. Messages are compared as whole
 * strings, so a change of wording has to be made here as well.
 */
#include "storage/table/table_error.h"

#include <gtest/gtest.h>

namespace morvex::storage::table {
namespace {

using format::FormatError;

// Counts up from zero, so a hex dump shows which bytes were kept. Values wrap back to 0 after 255.
std::vector<uint8_t> seq(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i);
  return out;
}

TEST(BoundedHexBytesTest, CutsAfterSixteenBytes) {
  EXPECT_EQ(bounded_hex_bytes({}), "");
  EXPECT_EQ(bounded_hex_bytes(std::vector<uint8_t>{0x00, 0xab, 0xFF}), "00abff");
  EXPECT_EQ(bounded_hex_bytes(seq(16)), "000102030405060708090a0b0c0d0e0f");
  // Seventeen is the first length that gets cut. The output keeps bytes 00 to 0f, and the number
  // in brackets is the full input length, not the count of bytes left out.
  EXPECT_EQ(bounded_hex_bytes(seq(17)), "000102030405060708090a0b0c0d0e0f...(17 bytes)");
  EXPECT_EQ(bounded_hex_bytes(seq(40)), "000102030405060708090a0b0c0d0e0f...(40 bytes)");
}

struct LowerError {
  std::string to_string() const { return "disk on fire"; }
};

TEST(TableRuntimeErrorTest, MessagesOfEveryVariant) {
  // Each entry pairs a factory call with the kind and text it must give. A wrapped FormatError
  // adds its own text after the colon, but an attached lower error does not: "disk on fire" is
  // absent from the source_read message.
  struct Case {
    TableRuntimeError error;
    TableRuntimeError::Kind kind;
    std::string message;
  } cases[] = {
      {TableRuntimeError::output_sink_failed(), TableRuntimeError::Kind::OutputSinkFailed,
       "compaction output sink refused an output"},
      {TableRuntimeError::invalid_config("table_identity", "must not be empty"), TableRuntimeError::Kind::InvalidConfig,
       "table configuration field table_identity is invalid: must not be empty"},
      {TableRuntimeError::invalid_row_order({0x0b}, seq(20)), TableRuntimeError::Kind::InvalidRowOrder,
       "table rows are out of order: previous key 0b sorts after current key "
       "000102030405060708090a0b0c0d0e0f...(20 bytes)"},
      {TableRuntimeError::duplicate_internal_key({0xde, 0xad}), TableRuntimeError::Kind::DuplicateInternalKey,
       "table row key dead is duplicated"},
      {TableRuntimeError::invalid_range("key_range"), TableRuntimeError::Kind::InvalidRange,
       "table range field key_range is invalid"},
      {TableRuntimeError::build_format(FormatError::invalid_length("value")), TableRuntimeError::Kind::BuildFormat,
       "failed to build immutable table bytes: value length is invalid"},
      {TableRuntimeError::decode_format(FormatError::insufficient_bytes("internal_key", 28, 27)),
       TableRuntimeError::Kind::DecodeFormat,
       "failed to decode immutable table bytes: internal_key needs 28 bytes; found 27"},
      {TableRuntimeError::source_read("short read", core::attach_lower_error(LowerError{})),
       TableRuntimeError::Kind::SourceRead, "failed to read table source: short read"},
      {TableRuntimeError::cache("shard full"), TableRuntimeError::Kind::Cache,
       "table cache operation failed: shard full"},
      {TableRuntimeError::compaction_policy("policy said no"), TableRuntimeError::Kind::CompactionPolicy,
       "table compaction policy failed: policy said no"},
      {TableRuntimeError::lazy_materialization_denied("too big"), TableRuntimeError::Kind::LazyMaterializationDenied,
       "lazy table full materialization denied: too big"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.to_string(), c.message);
    // A copy has to compare equal and render the same text, also for the entries that hold key
    // bytes or an attached source.
    TableRuntimeError copy = c.error;
    EXPECT_EQ(copy, c.error);
    EXPECT_EQ(copy.to_string(), c.message);
  }
}

TEST(TableRuntimeErrorTest, SourcesAreReachable) {
  auto decode = TableRuntimeError::decode_format(FormatError::invalid_value("internal_key"));
  ASSERT_NE(decode.format_source(), nullptr);
  EXPECT_EQ(*decode.format_source(), FormatError::invalid_value("internal_key"));
  EXPECT_EQ(decode.attached_source(), nullptr);

  auto read = TableRuntimeError::source_read("short read", core::attach_lower_error(LowerError{}));
  EXPECT_EQ(read.to_string(), "failed to read table source: short read");
  ASSERT_NE(read.attached_source(), nullptr);
  EXPECT_EQ(read.attached_source()->to_string(), "disk on fire");
  EXPECT_EQ(read.source_message(), "disk on fire");
  TableRuntimeError copy = read;
  EXPECT_EQ(copy.attached_source().get(), read.attached_source().get());  // shared, not copied

  auto bare = TableRuntimeError::source_read("short read");
  EXPECT_EQ(bare.attached_source(), nullptr);
  EXPECT_EQ(TableRuntimeError::invalid_range("x").format_source(), nullptr);

  auto order = TableRuntimeError::invalid_row_order({1, 2}, {3});
  EXPECT_EQ(std::vector<uint8_t>(order.previous().begin(), order.previous().end()), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(std::vector<uint8_t>(order.current().begin(), order.current().end()), (std::vector<uint8_t>{3}));
  EXPECT_EQ(order.debug_string(), "InvalidRowOrder { previous: 0102, current: 03 }");
  // Both sides have the same kind, so equality must look at the field name too.
  EXPECT_NE(TableRuntimeError::invalid_range("a"), TableRuntimeError::invalid_range("b"));
}

}  // namespace
}  // namespace morvex::storage::table
