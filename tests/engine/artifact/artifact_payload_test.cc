/*
 * Checks the artifact section codec from both sides. Typed records go through SectionEncoder and
 * come back through ArtifactRecordIter or decode_section, while payloads assembled with Raw bypass
 * the encoder, so that damaged framing and fields can be built byte by byte. The record lists from
 * sections() serve both the round trip and the fuzz run. How a record is read depends on its
 * position as well as the section kind: in vector and graph sections the first record is a header
 * and later ones are items.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/artifact/artifact_record_iter.h"
#include "engine/artifact/section_encoder.h"
#include "fixtures/codec_fuzz.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::artifact {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = ArtifactSectionKind;

Bytes b(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Little-endian building blocks for hand-made payloads.
struct Raw {
  Bytes out;
  Raw& u8(uint8_t v) {
    out.push_back(v);
    return *this;
  }
  // Shifts the low byte out first, whatever the host's byte order: u32(30) appends 1e 00 00 00.
  Raw& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Raw& u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  // Writes a u32 byte count and then the text untouched. Nothing checks for UTF-8 here, so the
  // malformed cases can plant broken strings inside well-framed records.
  Raw& bytes(std::string_view text) {
    u32(static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return *this;
  }
  // Frames `body` as one record.
  Raw& record(const Raw& body) {
    // The prefix counts the body without its own four bytes. It comes from the body's real size,
    // so a fault planted in the body leaves the framing intact.
    u32(static_cast<uint32_t>(body.out.size()));
    out.insert(out.end(), body.out.begin(), body.out.end());
    return *this;
  }
};

struct SectionCase {
  Kind kind;
  std::vector<ArtifactRecord> records;
};

// Vector and graph lists start with their header record; the last two lists hold a header alone.
// The values stretch what must survive unchanged: an empty key, the largest u64, a json body that
// is not UTF-8, negative zero, an empty embedding. An empty KV key passes here although replay
// refuses it.
std::vector<SectionCase> sections() {
  // NaN is unequal to itself under float ==, so the round-trip check on "v1" relies on
  // ArtifactRecord equality not comparing floats that way.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  return {
      {Kind::kv, {{ArtifactRecord::Kv{b("a"), b("1"), 5}}, {ArtifactRecord::Kv{{}, {}, UINT64_MAX}},
                  {ArtifactRecord::Kv{Bytes{0xff, 0x00}, b("v"), 0}}}},
      {Kind::json, {{ArtifactRecord::Json{"doc-é", b(R"({"a":1})"), 7}}, {ArtifactRecord::Json{"", b("\xff"), 8}}}},
      {Kind::event, {{ArtifactRecord::Event{0, "click", b(R"({"x":true})"), 9}},
                     {ArtifactRecord::Event{1, "view", b("{}"), 10}}}},
      {Kind::vector, {{ArtifactRecord::VectorCollection{b(R"({"dimension":3})"), 11}},
                      {ArtifactRecord::Vector{"v1", {1.5f, -0.0f, nan}, b(R"({"m":1})"), 12}},
                      {ArtifactRecord::Vector{"v2", {}, std::nullopt, 13}}}},
      {Kind::graph, {{ArtifactRecord::Graph{b(R"({"object_types":{}})")}},
                     {ArtifactRecord::GraphNode{"n1", b(R"({"properties":{}})"), 14}},
                     {ArtifactRecord::GraphEdge{"n1", "knows", "n2", b("{}"), 15}}}},
      {Kind::graph, {{ArtifactRecord::Graph{std::nullopt}}}},
      {Kind::vector, {{ArtifactRecord::VectorCollection{b("{}"), 1}}}},
  };
}

TEST(ArtifactPayloadTest, EverySectionKindRoundTripsRecordByRecord) {
  for (const auto& c : sections()) {
    SCOPED_TRACE(std::string(name(c.kind)));
    SectionEncoder encoder;
    for (const auto& record : c.records) encoder.record(record);
    std::vector<ArtifactSection> out;
    // finish() consumes the encoder, hence the move. Space, kind and qualifier are supplied only
    // here; record() takes none of them.
    ASSERT_OK(std::move(encoder).finish(test::space("s"), c.kind, "q", out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].record_count, c.records.size());
    EXPECT_EQ(out[0].qualifier, "q");
    ArtifactRecordIter iter(out[0].payload, c.kind);
    for (size_t i = 0; i < c.records.size(); ++i) {
      ASSERT_OK_AND_ASSIGN(auto record, iter.next());
      ASSERT_TRUE(record.has_value());
      EXPECT_EQ(*record, c.records[i]) << "record " << i;
      EXPECT_EQ(record->value.index(), c.records[i].value.index());
    }
    // The end is a successful result holding no record, which keeps it distinct from an error.
    ASSERT_OK_AND_ASSIGN(auto end, iter.next());
    EXPECT_FALSE(end.has_value());
  }
}

TEST(ArtifactPayloadTest, WritesTheExactBytesAndEmptyPayloadsHoldNothing) {
  SectionEncoder kv;
  kv.kv(b("a"), b("1"), 5);
  // Body length 0x12 is 18: a 4-byte length and 1 byte for the key, the same for the value, then 8
  // bytes for the number 5.
  EXPECT_EQ(kv.payload(), (Bytes{0x12, 0, 0, 0, 1, 0, 0, 0, 0x61, 1, 0, 0, 0, 0x31, 5, 0, 0, 0, 0, 0, 0, 0}));
  SectionEncoder graph;
  graph.graph(std::nullopt);
  // An absent ontology is a single tag byte 0, so the record has a body of length 1.
  EXPECT_EQ(graph.payload(), (Bytes{1, 0, 0, 0, 0}));

  std::vector<ArtifactSection> out;
  ASSERT_OK(SectionEncoder().finish(test::space("s"), Kind::kv, std::nullopt, out));
  EXPECT_TRUE(out.empty());
  for (Kind kind : {Kind::kv, Kind::json, Kind::event, Kind::vector, Kind::graph}) {
    // An empty payload ends at once even for vector and graph, where a non-empty one must begin
    // with a header.
    ArtifactRecordIter iter({}, kind);
    ASSERT_OK_AND_ASSIGN(auto end, iter.next());
    EXPECT_FALSE(end.has_value());
  }
}

TEST(ArtifactPayloadTest, MalformedPayloadsAreRefusedWithTheirDetail) {
  // A valid 18-byte body. The two variants have 19 and 17 bytes and get matching prefixes from
  // record(), so the failure arises while reading fields and not from the frame length.
  const Raw kv_body = Raw().bytes("k").bytes("v").u64(1);
  Raw kv_plus_one = kv_body;
  kv_plus_one.u8(0);
  Raw kv_short = kv_body;
  kv_short.out.pop_back();
  // A valid header has to come first, or the faulty record would itself be read as the header and
  // fail for another reason.
  const Raw vector_header = Raw().bytes("{}").u64(1);
  const Raw graph_header = Raw().u8(0);
  struct Case {
    const char* label;
    Kind kind;
    Bytes payload;
    std::string detail;
  };
  // Expected details tell a frame or fixed-size field that runs out from a length-prefixed field
  // that claims too much. Three floats need 12 bytes where 8 remain; a count of 0xffffffff needs
  // about 16 GiB, a byte size that no longer fits in 32 bits. The bad strings cover different
  // UTF-8 faults: a cut sequence (c3), a surrogate (ed a0 80), a lone continuation byte (80) and
  // an overlong form (c0 af).
  const Case cases[] = {
      {"length prefix short", Kind::kv, Bytes{1, 0, 0}, "record body is truncated"},
      {"length beyond payload", Kind::kv, Raw().u32(30).bytes("k").out, "record body is truncated"},
      {"zero-length kv record", Kind::kv, Raw().u32(0).out, "record body is truncated"},
      {"huge length", Kind::kv, Raw().u32(0xffffffff).out, "record body is truncated"},
      {"one byte too many", Kind::kv, Raw().record(kv_plus_one).out, "record carries trailing bytes"},
      {"one byte short", Kind::kv, Raw().record(kv_short).out, "record body is truncated"},
      {"field beyond body", Kind::kv, Raw().record(Raw().u32(0x7fffffff).u64(0)).out, "field is truncated"},
      {"json id not utf-8", Kind::json, Raw().record(Raw().bytes("\xc3").bytes("{}").u64(1)).out,
       "string field is not UTF-8"},
      {"event sequence short", Kind::event, Raw().record(Raw().u32(1)).out, "record body is truncated"},
      {"event type not utf-8", Kind::event, Raw().record(Raw().u64(0).bytes("\xff").bytes("{}").u64(1)).out,
       "string field is not UTF-8"},
      {"vector key not utf-8", Kind::vector,
       Raw().record(vector_header).record(Raw().bytes("\xed\xa0\x80").u32(0).u8(0).u64(1)).out,
       "string field is not UTF-8"},
      {"short embedding", Kind::vector, Raw().record(vector_header).record(Raw().bytes("k").u32(3).u64(0)).out,
       "embedding field is truncated"},
      {"huge embedding count", Kind::vector,
       Raw().record(vector_header).record(Raw().bytes("k").u32(0xffffffff).u64(0)).out,
       "embedding field is truncated"},
      {"metadata tag 2", Kind::vector, Raw().record(vector_header).record(Raw().bytes("k").u32(0).u8(2).u64(1)).out,
       "unknown option tag"},
      {"ontology tag 2", Kind::graph, Raw().record(Raw().u8(2)).out, "unknown option tag"},
      {"graph header empty", Kind::graph, Raw().record(Raw()).out, "record body is truncated"},
      {"graph tag 2", Kind::graph, Raw().record(graph_header).record(Raw().u8(2)).out, "unknown graph record tag"},
      {"graph tag missing", Kind::graph, Raw().record(graph_header).record(Raw()).out, "record body is truncated"},
      {"node id not utf-8", Kind::graph, Raw().record(graph_header).record(Raw().u8(0).bytes("\x80").bytes("{}").u64(1)).out,
       "string field is not UTF-8"},
      {"edge target not utf-8", Kind::graph,
       Raw().record(graph_header).record(Raw().u8(1).bytes("a").bytes("t").bytes("\xc0\xaf").bytes("{}").u64(1)).out,
       "string field is not UTF-8"},
      {"header timestamp short", Kind::vector, Raw().record(Raw().bytes("{}").u32(0)).out, "record body is truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::expect_error(decode_section(c.payload, c.kind), "corruption.engine.artifact_payload",
                       "artifact payload section is malformed: " + c.detail);
  }
}

TEST(ArtifactPayloadTest, NothingIsYieldedAfterTheFirstFailure) {
  const Raw good = Raw().bytes("k").bytes("v").u64(1);
  // The second record is framed correctly, but its key claims 9 bytes where none follow. A reader
  // could skip to the two good records behind it by the frame length, and must not.
  Bytes payload = Raw().record(good).record(Raw().u32(9)).record(good).record(good).out;
  ArtifactRecordIter iter(payload, Kind::kv);
  ASSERT_OK_AND_ASSIGN(auto first, iter.next());
  EXPECT_TRUE(first.has_value());
  EXPECT_FALSE(iter.next().has_value());
  // The failed record counts as yielded: one good record plus one error.
  EXPECT_EQ(iter.yielded(), 2u);
  ASSERT_OK_AND_ASSIGN(auto end, iter.next());
  EXPECT_FALSE(end.has_value());
}

TEST(ArtifactPayloadTest, DamagedPayloadsDecodeCanonicallyOrFailAsCorruption) {
  // Fixed start, raised before each use, so the seven sections get 39 to 45 and a failing run can
  // be repeated.
  uint64_t seed = 38;
  for (const auto& c : sections()) {
    SectionEncoder encoder;
    for (const auto& record : c.records) encoder.record(record);
    const Bytes valid = encoder.payload();
    auto decode = [&](storage::format::ByteSpan bytes) {
      auto records = decode_section(bytes, c.kind);
      if (!records) {
        EXPECT_EQ(records.error().code(), "corruption.engine.artifact_payload");
        EXPECT_TRUE(records.error().message().starts_with("artifact payload section is malformed: "));
      }
      return records;
    };
    // Encodes whatever decode accepted with a new encoder, giving fuzz_decoder bytes to hold
    // against its input.
    auto encode = [](const std::vector<ArtifactRecord>& records) {
      SectionEncoder again;
      for (const auto& record : records) again.record(record);
      return std::optional<Bytes>(again.payload());
    };
    testing::fuzz_decoder(valid, decode, encode, false, ++seed, 600);
  }
}

}  // namespace
}  // namespace morvex::engine::artifact
