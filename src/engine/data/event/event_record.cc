#include "engine/data/event/event_record.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "core/decimal_digits.h"
#include "core/json/json_messages.h"
#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "engine/data/event/event_hash.h"
#include "engine/data/event/event_row_text.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::event {

namespace {

namespace json = core::json;
using json::JsonContent;
using json::JsonReadError;

constexpr std::string_view kRecordLoss = engine_codes::kDataLossEventRecord;
constexpr std::string_view kMetadataLoss = engine_codes::kDataLossEventMetadata;
constexpr std::string_view kHashExpectation = "an array of length 32";

std::unexpected<JsonReadError> fail(std::string message) { return std::unexpected(JsonReadError(std::move(message))); }

// Stored records are lenient about unknown members but, unlike result
// records, refuse a member given twice.
Result<json::BoundFields, JsonReadError> bind_stored_fields(const JsonContent& value,
                                                            std::span<const json::FieldSpec> fields,
                                                            std::string_view struct_name) {
  return json::bind_record_fields(value, fields, struct_name, json::ContentSource::buffered,
                                  json::RepeatedFields::refused);
}

Result<EventHash, JsonReadError> read_hash(const JsonContent& value) {
  if (value.kind != JsonContent::Kind::sequence) return fail(json::invalid_type_message(json::describe(value), kHashExpectation));
  if (value.items.size() != 32) return fail(json::invalid_length_message(value.items.size(), kHashExpectation));
  EventHash hash{};
  for (size_t i = 0; i < hash.size(); ++i) {
    MORVEX_ASSIGN_OR_RETURN(hash[i], json::read_u8(value.items[i]));
  }
  return hash;
}

// The JSON text after the format byte, or the format error.
Result<std::string_view, bool> versioned_text(std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes[0] != kEventRowFormatVersion) return std::unexpected(false);
  return std::string_view(reinterpret_cast<const char*>(bytes.data()) + 1, bytes.size() - 1);
}

struct StoredEventRecord {
  uint64_t sequence = 0;
  std::string event_type;
  nlohmann::json payload;
  uint64_t timestamp = 0;
  EventHash previous_hash{};
  EventHash hash{};
};

Result<StoredEventRecord, JsonReadError> read_stored_record(std::string_view text) {
  static constexpr json::FieldSpec kFields[] = {{"sequence"},  {"event_type"},    {"payload"},
                                                {"timestamp"}, {"previous_hash"}, {"hash"}};
  MORVEX_ASSIGN_OR_RETURN(JsonContent content, json::parse_content(text));
  MORVEX_ASSIGN_OR_RETURN(json::BoundFields fields, bind_stored_fields(content, kFields, "StoredEventRecord"));
  StoredEventRecord record;
  MORVEX_ASSIGN_OR_RETURN(record.sequence, json::read_u64(*fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.event_type, json::read_string(*fields[1]));
  record.payload = json::to_value_tree(*fields[2]);
  MORVEX_ASSIGN_OR_RETURN(record.timestamp, json::read_u64(*fields[3]));
  MORVEX_ASSIGN_OR_RETURN(record.previous_hash, read_hash(*fields[4]));
  MORVEX_ASSIGN_OR_RETURN(record.hash, read_hash(*fields[5]));
  return record;
}

Result<EventTypeSummary, JsonReadError> read_summary(const JsonContent& value) {
  static constexpr json::FieldSpec kFields[] = {
      {"count"}, {"first_sequence"}, {"last_sequence"}, {"first_timestamp"}, {"last_timestamp"}};
  MORVEX_ASSIGN_OR_RETURN(json::BoundFields fields, bind_stored_fields(value, kFields, "EventTypeSummary"));
  EventTypeSummary summary;
  MORVEX_ASSIGN_OR_RETURN(summary.count, json::read_u64(*fields[0]));
  MORVEX_ASSIGN_OR_RETURN(summary.first_sequence, json::read_u64(*fields[1]));
  MORVEX_ASSIGN_OR_RETURN(summary.last_sequence, json::read_u64(*fields[2]));
  MORVEX_ASSIGN_OR_RETURN(summary.first_timestamp, json::read_u64(*fields[3]));
  MORVEX_ASSIGN_OR_RETURN(summary.last_timestamp, json::read_u64(*fields[4]));
  return summary;
}

Result<EventLogMetadata, JsonReadError> read_stored_metadata(std::string_view text) {
  static constexpr json::FieldSpec kFields[] = {{"next_sequence"}, {"head_hash"}, {"hash_version"}, {"summaries"}};
  MORVEX_ASSIGN_OR_RETURN(JsonContent content, json::parse_content(text));
  MORVEX_ASSIGN_OR_RETURN(json::BoundFields fields, bind_stored_fields(content, kFields, "StoredEventMetadata"));
  EventLogMetadata metadata;
  MORVEX_ASSIGN_OR_RETURN(metadata.next_sequence, json::read_u64(*fields[0]));
  MORVEX_ASSIGN_OR_RETURN(metadata.head_hash, read_hash(*fields[1]));
  MORVEX_ASSIGN_OR_RETURN(metadata.hash_version, json::read_u8(*fields[2]));
  const JsonContent& summaries = *fields[3];
  if (summaries.kind != JsonContent::Kind::map)
    return fail(json::invalid_type_message(json::describe(summaries), "a map"));
  for (const auto& entry : summaries.entries) {
    MORVEX_ASSIGN_OR_RETURN(EventTypeSummary summary, read_summary(entry.value));
    metadata.summaries.insert_or_assign(entry.key, summary);
  }
  return metadata;
}

bool breaks_invariants(const EventLogMetadata& metadata) {
  if (metadata.hash_version != kEventHashVersion) return true;
  for (const auto& [type, summary] : metadata.summaries) {
    if (summary.count == 0 || summary.first_sequence > summary.last_sequence ||
        summary.first_timestamp > summary.last_timestamp || summary.last_sequence >= metadata.next_sequence)
      return true;
  }
  return false;
}

// Reads of a log (its length, a page, the chain check) each start from the
// metadata row, and decoding it costs more than a small read. Decoding is a
// pure function of the bytes, so this thread's last decoded metadata bytes
// and their value answer a read of exactly those bytes; any other bytes are
// decoded and checked in full. A thread keeps one small entry. (Appends
// start from the database's memo of what they wrote instead.)
struct EventMetadataMemo {
  std::vector<uint8_t> bytes;
  EventLogMetadata metadata;
  bool holds = false;

  const EventLogMetadata* find(std::span<const uint8_t> read) const {
    if (!holds || read.size() != bytes.size() || !std::equal(read.begin(), read.end(), bytes.begin())) return nullptr;
    return &metadata;
  }
  void keep(std::span<const uint8_t> written, const EventLogMetadata& value) {
    bytes.assign(written.begin(), written.end());
    metadata = value;
    holds = true;
  }
};

EventMetadataMemo& event_metadata_memo() {
  thread_local EventMetadataMemo memo;
  return memo;
}

// An append changes one type's summary; the others are written exactly as
// the last metadata encoding wrote them. Each summary's text is a pure
// function of its type and values, so this thread's last encoding lends the
// text of every summary equal in both; any other summary is written. (No
// state of any log is trusted here: only equal values are taken.)
struct SummaryTexts {
  struct Piece {
    std::string type;
    EventTypeSummary summary;
    size_t begin = 0;
    size_t end = 0;
  };
  // The encoding's text is the first `length` bytes; the rest is room the
  // next encoding written here may use.
  std::vector<uint8_t> text;
  size_t length = 0;
  std::vector<Piece> pieces;
};

struct SummaryTextMemo {
  SummaryTexts last;
  // Filled by the encoding under way, then swapped with `last`; the buffers
  // are reused.
  SummaryTexts next;
};

// Out of line, so that an encoding finds this thread's memo once: inlined,
// the module's thread-local lookup is made again after every call the
// encoding makes.
[[gnu::noinline]] SummaryTextMemo& summary_texts() {
  thread_local SummaryTextMemo memo;
  return memo;
}

constexpr std::string_view kCountName = ":{\"count\":";
constexpr std::string_view kFirstSequenceName = ",\"first_sequence\":";
constexpr std::string_view kLastSequenceName = ",\"last_sequence\":";
constexpr std::string_view kFirstTimestampName = ",\"first_timestamp\":";
constexpr std::string_view kLastTimestampName = ",\"last_timestamp\":";
constexpr std::string_view kSummaryEnd = "}";

// An append to a type already in the log moves only its count and its last
// sequence and timestamp.
bool continues(const EventTypeSummary& before, const EventTypeSummary& after) {
  return before.first_sequence == after.first_sequence && before.first_timestamp == after.first_timestamp;
}

// A summary that `continues` the one `piece` of the last encoding spells:
// the type's text (escaped as it was) and the first sequence and timestamp
// with their names are copied from the piece, whose layout its own values
// give; the three numbers that moved are written.
void write_continued_summary(EventRowText& row, std::span<const uint8_t> known_text, const SummaryTexts::Piece& piece,
                             const EventTypeSummary& summary) {
  const EventTypeSummary& was = piece.summary;
  const size_t after_count =
      kFirstSequenceName.size() + core::decimal_digit_count(was.first_sequence) + kLastSequenceName.size();
  const size_t after_last_sequence =
      kFirstTimestampName.size() + core::decimal_digit_count(was.first_timestamp) + kLastTimestampName.size();
  const size_t tail = kCountName.size() + core::decimal_digit_count(was.count) + after_count +
                      core::decimal_digit_count(was.last_sequence) + after_last_sequence +
                      core::decimal_digit_count(was.last_timestamp) + kSummaryEnd.size();
  const std::span<const uint8_t> text = known_text.subspan(piece.begin, piece.end - piece.begin);
  const size_t type_text = text.size() - tail;
  size_t at = type_text + kCountName.size();
  row.literal(text.first(at));
  row.number(summary.count);
  at += core::decimal_digit_count(was.count);
  row.literal(text.subspan(at, after_count));
  row.number(summary.last_sequence);
  at += after_count + core::decimal_digit_count(was.last_sequence);
  row.literal(text.subspan(at, after_last_sequence));
  row.number(summary.last_timestamp);
  row.literal(kSummaryEnd);
}

}  // namespace

EngineResult<std::vector<uint8_t>> encode_event_record(const EventRecordEnvelope& event) {
  const std::string& payload = event.payload.compact_text();
  // The members' names and punctuation, two numbers and two hashes take
  // under 400 bytes.
  EventRowText row(kEventRowFormatVersion, payload.size() + event.event_type.as_str().size() + 400);
  row.literal("{\"sequence\":");
  row.number(event.sequence);
  row.literal(",\"event_type\":");
  row.string(event.event_type.as_str());
  row.literal(",\"payload\":");
  row.literal(payload);
  row.literal(",\"timestamp\":");
  row.number(event.timestamp);
  row.literal(",\"previous_hash\":");
  row.hash(event.previous_hash);
  row.literal(",\"hash\":");
  row.hash(event.hash);
  row.literal("}");
  return row.bytes();
}

EngineResult<EventRecordEnvelope> decode_event_record(uint64_t expected_sequence, std::span<const uint8_t> bytes) {
  auto loss = [](std::string message) { return std::unexpected(EngineError::build(kRecordLoss, std::move(message))); };
  auto text = versioned_text(bytes);
  if (!text) return loss("stored event record has an unknown format version");
  auto stored = read_stored_record(*text);
  if (!stored) return loss("stored event record cannot be decoded: " + stored.error().message());
  if (stored->sequence != expected_sequence) return loss("stored event sequence does not match its row key");
  auto type = EventType::create(std::move(stored->event_type));
  if (!type) return loss("stored event type violates engine limits");
  auto payload = EventPayload::create(std::move(stored->payload));
  if (!payload) return loss("stored event payload violates engine limits");
  MORVEX_ASSIGN_OR_RETURN(EventHash hash, compute_event_hash(stored->sequence, *type, *payload, stored->timestamp,
                                                             stored->previous_hash));
  if (hash != stored->hash) return loss("stored event hash does not match its content");
  return EventRecordEnvelope{.sequence = stored->sequence,
                             .event_type = std::move(*type),
                             .payload = std::move(*payload),
                             .timestamp = stored->timestamp,
                             .previous_hash = stored->previous_hash,
                             .hash = stored->hash};
}

EngineResult<std::vector<uint8_t>> encode_event_metadata(const EventLogMetadata& metadata) {
  // Under 240 bytes for the members around the summaries, under 200 for
  // each summary besides its type.
  size_t bound = 240;
  for (const auto& entry : metadata.summaries) bound += entry.first.size() + 200;
  SummaryTextMemo& memo = summary_texts();
  const SummaryTexts& known = memo.last;
  SummaryTexts& next = memo.next;
  std::vector<uint8_t> value;
  {
    // Written straight into the memo's next text, which keeps it.
    EventRowText row(kEventRowFormatVersion, bound, next.text);
    row.literal("{\"next_sequence\":");
    row.number(metadata.next_sequence);
    row.literal(",\"head_hash\":");
    row.hash(metadata.head_hash);
    row.literal(",\"hash_version\":");
    row.number(metadata.hash_version);
    row.literal(",\"summaries\":{");
    // Summaries lent by the last encoding that stood side by side there (an
    // append changes one type, so usually all but one) are copied as one run
    // with their commas: [run_begin, run_end) of its text, not yet written.
    const auto known_text = std::span<const uint8_t>(known.text).first(known.length);
    size_t run_begin = 0;
    size_t run_end = 0;
    auto flush_run = [&] {
      if (run_end > run_begin) row.literal(known_text.subspan(run_begin, run_end - run_begin));
      run_begin = run_end = 0;
    };
    size_t candidate = 0;
    size_t count = 0;
    for (const auto& [type, summary] : metadata.summaries) {
      const bool first = count == 0;
      // Both lists are in type byte order, so one walk finds each type's
      // piece of the last encoding; usually the types are the same ones, so
      // the piece at hand is tried before any is passed over.
      bool same_type = candidate < known.pieces.size() && known.pieces[candidate].type == type;
      if (!same_type) {
        while (candidate < known.pieces.size() && known.pieces[candidate].type < type) ++candidate;
        same_type = candidate < known.pieces.size() && known.pieces[candidate].type == type;
      }
      size_t begin = 0;
      size_t end = 0;
      if (same_type && known.pieces[candidate].summary == summary) {
        const auto& piece = known.pieces[candidate];
        // Only a comma lies between two pieces of the last encoding.
        if (first || run_end == run_begin || piece.begin != run_end + 1) {
          flush_run();
          if (!first) row.literal(",");
          run_begin = piece.begin;
        }
        run_end = piece.end;
        begin = row.size() + (piece.begin - run_begin);
        end = begin + (piece.end - piece.begin);
      } else {
        flush_run();
        if (!first) row.literal(",");
        begin = row.size();
        if (same_type && continues(known.pieces[candidate].summary, summary)) {
          write_continued_summary(row, known_text, known.pieces[candidate], summary);
        } else {
          row.string(type);
          row.literal(kCountName);
          row.number(summary.count);
          row.literal(kFirstSequenceName);
          row.number(summary.first_sequence);
          row.literal(kLastSequenceName);
          row.number(summary.last_sequence);
          row.literal(kFirstTimestampName);
          row.number(summary.first_timestamp);
          row.literal(kLastTimestampName);
          row.number(summary.last_timestamp);
          row.literal(kSummaryEnd);
        }
        end = row.size();
      }
      // The pieces' strings keep their room from encoding to encoding.
      if (next.pieces.size() == count) next.pieces.emplace_back();
      SummaryTexts::Piece& kept = next.pieces[count++];
      kept.type.assign(type);
      kept.summary = summary;
      kept.begin = begin;
      kept.end = end;
    }
    flush_run();
    next.pieces.resize(count);
    row.literal("}}");
    next.length = row.size();
    value = row.bytes();
  }
  std::swap(memo.last, memo.next);
  return value;
}

bool event_metadata_is_sound(const EventLogMetadata& metadata) { return !breaks_invariants(metadata); }

EngineResult<EventLogMetadata> decode_event_metadata(std::span<const uint8_t> bytes) {
  auto loss = [](std::string message) { return std::unexpected(EngineError::build(kMetadataLoss, std::move(message))); };
  EventMetadataMemo& memo = event_metadata_memo();
  if (const EventLogMetadata* known = memo.find(bytes)) return *known;
  auto text = versioned_text(bytes);
  if (!text) return loss("stored event metadata has an unknown format version");
  auto metadata = read_stored_metadata(*text);
  if (!metadata) return loss("stored event metadata cannot be decoded: " + metadata.error().message());
  if (breaks_invariants(*metadata)) return loss("stored event metadata violates engine invariants");
  memo.keep(bytes, *metadata);
  return std::move(*metadata);
}

}  // namespace morvex::engine::data::event
