/*
 * Splits a section payload into length-prefixed frames and decodes each body into a typed record.
 * ArtifactRecordIter::next cuts one frame, read_record picks the reader for the section kind, and
 * that reader pulls its fields in sequence from a BodyReader. The BodyReader's cursor only moves
 * forward, so the order of the calls in a reader is the wire layout itself. Failures travel back
 * as payload_corruption errors, and next then drops the rest of the payload, because one bad frame
 * ends the section. decode_section drains the iterator into a vector.
 */
#include "engine/artifact/artifact_record_iter.h"

#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "storage/api/storage_row.h"

namespace morvex::engine::artifact {

namespace artifact_record_iter {

using diagnostics::EngineResult;
using Bytes = std::vector<uint8_t>;

constexpr std::string_view kTruncated = "record body is truncated";

// Reads fields from the front of one record body.
class BodyReader {
 public:
  explicit BodyReader(std::span<const uint8_t> body) : rest_(body) {}

  bool done() const { return rest_.empty(); }

  EngineResult<uint8_t> u8() {
    if (rest_.empty()) return std::unexpected(payload_corruption(kTruncated));
    uint8_t value = rest_[0];
    rest_ = rest_.subspan(1);
    return value;
  }
  EngineResult<uint32_t> u32() {
    if (rest_.size() < 4) return std::unexpected(payload_corruption(kTruncated));
    uint32_t value = 0;
    // Bytes are assembled by shifting, so the result depends on neither host byte order nor
    // alignment: 2A 01 00 00 gives 0x2A + (0x01 << 8) = 298. The cast comes first because a plain
    // byte promotes to signed int, where a shift by 24 can reach the sign bit.
    for (int i = 0; i < 4; ++i) value |= uint32_t{rest_[i]} << (8 * i);
    rest_ = rest_.subspan(4);
    return value;
  }
  EngineResult<uint64_t> u64() {
    if (rest_.size() < 8) return std::unexpected(payload_corruption(kTruncated));
    uint64_t value = 0;
    // Widening before the shift is essential here: shifts go up to 56, beyond the width of int.
    for (int i = 0; i < 8; ++i) value |= uint64_t{rest_[i]} << (8 * i);
    rest_ = rest_.subspan(8);
    return value;
  }
  EngineResult<uint64_t> timestamp() { return u64(); }
  EngineResult<Bytes> bytes() {
    MORVEX_ASSIGN_OR_RETURN(uint32_t length, u32());
    // The length prefix is already consumed, so rest_ holds only what may belong to the field.
    // Checking before the copy keeps a forged length from sizing the allocation; a length of 0
    // passes and gives an empty value.
    if (length > rest_.size()) return std::unexpected(payload_corruption("field is truncated"));
    Bytes value(rest_.begin(), rest_.begin() + length);
    rest_ = rest_.subspan(length);
    return value;
  }
  EngineResult<std::string> text() {
    MORVEX_ASSIGN_OR_RETURN(Bytes value, bytes());
    if (!storage::format::is_valid_utf8(value)) return std::unexpected(payload_corruption("string field is not UTF-8"));
    return std::string(value.begin(), value.end());
  }
  // Absent and empty stay distinct: tag 0 gives no value, while tag 1 followed by a zero length
  // gives a present, empty one.
  EngineResult<std::optional<Bytes>> opt_bytes() {
    MORVEX_ASSIGN_OR_RETURN(uint8_t tag, u8());
    if (tag == 0) return std::optional<Bytes>();
    if (tag != 1) return std::unexpected(payload_corruption("unknown option tag"));
    MORVEX_ASSIGN_OR_RETURN(Bytes value, bytes());
    return std::optional<Bytes>(std::move(value));
  }
  EngineResult<std::vector<float>> f32s() {
    MORVEX_ASSIGN_OR_RETURN(uint32_t count, u32());
    // The product is taken in 64 bits. In 32 bits a count of 0x40000001 times 4 would wrap to 4,
    // pass with four bytes left, and size a vector of over a billion floats.
    if (uint64_t{count} * 4 > rest_.size()) return std::unexpected(payload_corruption("embedding field is truncated"));
    std::vector<float> values(count);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t raw = 0;
      for (int b = 0; b < 4; ++b) raw |= uint32_t{rest_[4 * i + b]} << (8 * b);
      // Reinterprets the stored bits without numeric conversion, so NaN and infinity are not
      // refused at this level.
      values[i] = std::bit_cast<float>(raw);
    }
    rest_ = rest_.subspan(size_t{count} * 4);
    return values;
  }

 private:
  std::span<const uint8_t> rest_;
};

// Each read moves the shared cursor and the first failure returns at once, so reordering these
// lines would decode one field's bytes as another's.
EngineResult<ArtifactRecord> read_kv(BodyReader& body) {
  ArtifactRecord::Kv record;
  MORVEX_ASSIGN_OR_RETURN(record.key, body.bytes());
  MORVEX_ASSIGN_OR_RETURN(record.value, body.bytes());
  MORVEX_ASSIGN_OR_RETURN(record.timestamp, body.timestamp());
  return ArtifactRecord{std::move(record)};
}

EngineResult<ArtifactRecord> read_json(BodyReader& body) {
  ArtifactRecord::Json record;
  MORVEX_ASSIGN_OR_RETURN(record.document_id, body.text());
  MORVEX_ASSIGN_OR_RETURN(record.document, body.bytes());
  MORVEX_ASSIGN_OR_RETURN(record.timestamp, body.timestamp());
  return ArtifactRecord{std::move(record)};
}

EngineResult<ArtifactRecord> read_event(BodyReader& body) {
  ArtifactRecord::Event record;
  MORVEX_ASSIGN_OR_RETURN(record.sequence, body.u64());
  MORVEX_ASSIGN_OR_RETURN(record.event_type, body.text());
  MORVEX_ASSIGN_OR_RETURN(record.payload, body.bytes());
  MORVEX_ASSIGN_OR_RETURN(record.timestamp, body.timestamp());
  return ArtifactRecord{std::move(record)};
}

// A vector body has no tag telling header from entry; only the caller's position flag decides. A
// wrong flag would read a key as a configuration.
EngineResult<ArtifactRecord> read_vector(BodyReader& body, bool header) {
  if (header) {
    ArtifactRecord::VectorCollection record;
    MORVEX_ASSIGN_OR_RETURN(record.config, body.bytes());
    MORVEX_ASSIGN_OR_RETURN(record.timestamp, body.timestamp());
    return ArtifactRecord{std::move(record)};
  }
  ArtifactRecord::Vector record;
  MORVEX_ASSIGN_OR_RETURN(record.key, body.text());
  MORVEX_ASSIGN_OR_RETURN(record.embedding, body.f32s());
  MORVEX_ASSIGN_OR_RETURN(record.metadata, body.opt_bytes());
  MORVEX_ASSIGN_OR_RETURN(record.timestamp, body.timestamp());
  return ArtifactRecord{std::move(record)};
}

// The header is recognised by position and has no record tag: its first byte is the option tag of
// the ontology. Only later records start with the node or edge tag.
EngineResult<ArtifactRecord> read_graph(BodyReader& body, bool header) {
  if (header) {
    ArtifactRecord::Graph record;
    MORVEX_ASSIGN_OR_RETURN(record.ontology, body.opt_bytes());
    return ArtifactRecord{std::move(record)};
  }
  MORVEX_ASSIGN_OR_RETURN(uint8_t tag, body.u8());
  if (tag == 0) {
    ArtifactRecord::GraphNode record;
    MORVEX_ASSIGN_OR_RETURN(record.node_id, body.text());
    MORVEX_ASSIGN_OR_RETURN(record.body, body.bytes());
    MORVEX_ASSIGN_OR_RETURN(record.timestamp, body.timestamp());
    return ArtifactRecord{std::move(record)};
  }
  if (tag != 1) return std::unexpected(payload_corruption("unknown graph record tag"));
  ArtifactRecord::GraphEdge record;
  MORVEX_ASSIGN_OR_RETURN(record.source, body.text());
  MORVEX_ASSIGN_OR_RETURN(record.edge_type, body.text());
  MORVEX_ASSIGN_OR_RETURN(record.target, body.text());
  MORVEX_ASSIGN_OR_RETURN(record.body, body.bytes());
  MORVEX_ASSIGN_OR_RETURN(record.timestamp, body.timestamp());
  return ArtifactRecord{std::move(record)};
}

EngineResult<ArtifactRecord> read_record(std::span<const uint8_t> bytes, ArtifactSectionKind kind, bool first) {
  BodyReader body(bytes);
  // This starting error is what a kind matching no case would return.
  EngineResult<ArtifactRecord> record = std::unexpected(payload_corruption(kTruncated));
  switch (kind) {
    case ArtifactSectionKind::kv:
      record = read_kv(body);
      break;
    case ArtifactSectionKind::json:
      record = read_json(body);
      break;
    case ArtifactSectionKind::event:
      record = read_event(body);
      break;
    case ArtifactSectionKind::vector:
      record = read_vector(body, first);
      break;
    case ArtifactSectionKind::graph:
      record = read_graph(body, first);
      break;
  }
  // Checked only after a successful read, so a reader's own error is not replaced. A body whose
  // fields end one byte before its frame does is refused here.
  if (record && !body.done()) return std::unexpected(payload_corruption("record carries trailing bytes"));
  return record;
}

}  // namespace artifact_record_iter

diagnostics::EngineError payload_corruption(std::string_view detail) {
  return diagnostics::EngineError::build(kArtifactPayloadCode,
                                         "artifact payload section is malformed: " + std::string(detail));
}

diagnostics::EngineResult<std::optional<ArtifactRecord>> ArtifactRecordIter::next() {
  if (rest_.empty()) return std::optional<ArtifactRecord>();
  // Taken before the increment, so it is true for exactly one call, whether that call yields a
  // record or an error.
  const bool first = yielded_ == 0;
  ++yielded_;
  artifact_record_iter::BodyReader frame(rest_);
  auto length = frame.u32();
  // The subtraction cannot wrap, since a successful u32 proves at least four bytes, and a failed
  // one short-circuits. With 10 bytes left, a length of 6 fits and 7 is refused. The frame reader
  // advanced only its own span, so rest_ still includes the prefix.
  if (!length || *length > rest_.size() - 4) {
    rest_ = {};
    return std::unexpected(payload_corruption(artifact_record_iter::kTruncated));
  }
  std::span<const uint8_t> body = rest_.subspan(4, *length);
  rest_ = rest_.subspan(4 + size_t{*length});
  auto record = artifact_record_iter::read_record(body, kind_, first);
  if (!record) {
    // Emptying the span makes the next call report a normal end, so a caller must act on the error
    // when it is returned.
    rest_ = {};
    return std::unexpected(std::move(record).error());
  }
  return std::optional<ArtifactRecord>(std::move(*record));
}

// An error discards the records decoded so far; an empty payload gives an empty vector.
diagnostics::EngineResult<std::vector<ArtifactRecord>> decode_section(std::span<const uint8_t> payload,
                                                                      ArtifactSectionKind kind) {
  ArtifactRecordIter records(payload, kind);
  std::vector<ArtifactRecord> decoded;
  while (true) {
    MORVEX_ASSIGN_OR_RETURN(std::optional<ArtifactRecord> record, records.next());
    if (!record) return decoded;
    decoded.push_back(std::move(*record));
  }
}

}  // namespace morvex::engine::artifact
