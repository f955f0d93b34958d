/*
 * Checks the 24-byte payload that holds the retained-history facts and the way it is picked out of
 * a manifest's extension sections. One helper wraps bytes in an optional section and another
 * writes a payload field by field, so malformed bytes can go through the same lookup as good ones.
 * The tests move from the exact encoding, to the choice of section by kind, to the error text for
 * bad payloads.
 */
#include "storage/lifecycle/table_manifest/retained_history_facts.h"

#include <gtest/gtest.h>

namespace morvex::storage::lifecycle {
namespace {

using format::Bytes;
using format::table_manifest::TableManifestExtensionSection;

TableManifestExtensionSection section(std::string kind, Bytes payload) {
  auto s = TableManifestExtensionSection::optional(std::move(kind), false, std::move(payload));
  EXPECT_TRUE(s.has_value());
  return *s;
}

// Eight bytes of version, one of flag, eight of timestamp and seven reserved zeros make 24. The
// flag is written as given, so a test can pair flag 0 with a nonzero timestamp or use the invalid
// flag 2.
Bytes payload(uint64_t version, uint8_t flag, uint64_t timestamp) {
  Bytes out;
  format::ByteWriter w(out);
  w.u64(version);
  w.u8(flag);
  w.u64(timestamp);
  w.zeros(7);
  return out;
}

TEST(RetainedHistoryFactsTest, RoundTripsByteForByte) {
  // The sixteen number bytes all differ, so a swapped field or a big-endian write would show up.
  // The version's lowest byte, 8, must come first.
  const RetainedHistoryFacts with_ts{0x0102030405060708ull, 0x1112131415161718ull};
  const Bytes bytes = with_ts.encode_payload();
  EXPECT_EQ(bytes, (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 1, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0, 0, 0, 0, 0, 0,
                          0}));
  EXPECT_EQ(RetainedHistoryFacts::decode_payload(bytes), with_ts);

  const RetainedHistoryFacts without_ts{9, std::nullopt};
  EXPECT_EQ(without_ts.encode_payload(), payload(9, 0, 0));
  auto sect = without_ts.to_extension_section();
  ASSERT_TRUE(sect.has_value());
  EXPECT_EQ(sect->kind(), "storage.retained_history");
  auto found = RetainedHistoryFacts::from_extension_sections(std::vector{*sect});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, without_ts);
}

TEST(RetainedHistoryFactsTest, SectionLookup) {
  // The second kind starts with the wanted one and carries a valid payload, so a prefix match
  // would return facts here. Finding no section is a success that holds an empty optional, not an
  // error.
  auto none = RetainedHistoryFacts::from_extension_sections(
      std::vector{section("storage.other", {1, 2, 3}), section("storage.retained_historyx", payload(1, 0, 0))});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // Only the first matching section is read; a later one is never examined.
  std::vector<TableManifestExtensionSection> sections = {section("aaa", {}),
                                                        section("storage.retained_history", payload(5, 1, 6)),
                                                        section("storage.retained_history", Bytes(3, 0))};
  auto first = RetainedHistoryFacts::from_extension_sections(sections);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(**first, (RetainedHistoryFacts{5, 6}));
}

TEST(RetainedHistoryFactsTest, MalformedPayloads) {
  // With flag 0 the timestamp bytes are ignored, so this one decodes to version 3 without a
  // timestamp.
  Bytes flag0_junk_ts = payload(3, 0, 0xFFFFFFFFFFFFFFFFull);
  Bytes bad_flag = payload(3, 2, 0);
  Bytes reserved_set = payload(3, 1, 4);
  // The reserved bytes start at index 17, after 8 + 1 + 8, so index 23 is the last of them. A
  // check that stopped one byte short would let it through.
  reserved_set[23] = 1;
  Bytes long_payload = payload(3, 0, 0);
  long_payload.push_back(0);
  struct Case {
    Bytes bytes;
    const char* error;  // nullptr: decodes
  } cases[] = {
      {long_payload, "retained_history_extension_payload length is invalid"},
      {Bytes(23, 0), "retained_history_extension_payload length is invalid"},
      {Bytes(), "retained_history_extension_payload length is invalid"},
      {bad_flag, "retained_history_timestamp_flag value is invalid"},
      {reserved_set, "retained_history_reserved_bytes value is invalid"},
      {flag0_junk_ts, nullptr},
  };
  for (const auto& c : cases) {
    auto result = RetainedHistoryFacts::from_extension_sections(std::vector{section("storage.retained_history", c.bytes)});
    if (c.error == nullptr) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(**result, (RetainedHistoryFacts{3, std::nullopt}));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().to_string(), c.error);
    }
  }
}

}  // namespace
}  // namespace morvex::storage::lifecycle
