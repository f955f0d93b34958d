#include "engine/data/json/json_document.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "engine/data/json/json_component.h"
#include "engine/data/json/json_document_part_reader.h"
#include "engine/data/json/json_unicode.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::json {

namespace {

using diagnostics::EngineError;
namespace cj = core::json;

constexpr std::string_view kDocumentLoss = engine_codes::kDataLossJsonDocument;
constexpr std::string_view kIndexLoss = engine_codes::kDataLossJsonIndex;

constexpr cj::FieldSpec kDocumentFields[] = {{"id"}, {"document_version"}, {"updated_at_micros"}, {"value"}};
constexpr cj::FieldSpec kIndexFields[] = {{"name"},       {"space"},           {"field_path"},
                                          {"index_type"}, {"created_version"}, {"created_timestamp"}};
constexpr std::string_view kIndexTypeNames[] = {"numeric", "tag", "text"};

StoredBytes with_version_byte(const std::string& text) {
  // One copy of the bytes, not a conversion of each character.
  StoredBytes out(text.size() + 1);
  out[0] = kStoredJsonFormatVersion;
  std::memcpy(out.data() + 1, text.data(), text.size());
  return out;
}

// The text of a record after its version byte.
std::string_view record_text(std::span<const uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()) + 1, bytes.size() - 1);
}

morvex::Result<cj::BoundFields, cj::JsonReadError> bind_record(const cj::JsonContent& content,
                                                           std::span<const cj::FieldSpec> fields,
                                                           std::string_view struct_name) {
  // Stored records refuse a repeated member: a row we wrote never holds one.
  return cj::bind_record_fields(content, fields, struct_name, cj::ContentSource::buffered,
                                cj::RepeatedFields::refused);
}

// Parses the record after the version byte and binds its members.
morvex::Result<cj::BoundFields, cj::JsonReadError> read_record(std::span<const uint8_t> bytes, cj::JsonContent& content,
                                                           std::span<const cj::FieldSpec> fields,
                                                           std::string_view struct_name) {
  MORVEX_ASSIGN_OR_RETURN(content, cj::parse_content(record_text(bytes)));
  return bind_record(content, fields, struct_name);
}

// The members of a stored document, its value still in parsed form (inside
// the content the caller keeps); none when the member is absent.
struct StoredDocumentHead {
  std::string id;
  uint64_t document_version = 0;
  uint64_t updated_at_micros = 0;
  const cj::JsonContent* value = nullptr;
};

struct StoredDocumentFields {
  std::string id;
  uint64_t document_version = 0;
  uint64_t updated_at_micros = 0;
  nlohmann::json value;
};

morvex::Result<StoredDocumentHead, cj::JsonReadError> bind_document_head(const cj::JsonContent& content) {
  MORVEX_ASSIGN_OR_RETURN(cj::BoundFields bound, bind_record(content, kDocumentFields, "StoredJsonDocument"));
  StoredDocumentHead head;
  MORVEX_ASSIGN_OR_RETURN(head.id, cj::read_string(*bound[0]));
  MORVEX_ASSIGN_OR_RETURN(head.document_version, cj::read_u64(*bound[1]));
  MORVEX_ASSIGN_OR_RETURN(head.updated_at_micros, cj::read_u64(*bound[2]));
  head.value = bound[3];
  return head;
}

morvex::Result<StoredDocumentHead, cj::JsonReadError> read_document_head(std::span<const uint8_t> bytes,
                                                                         cj::JsonContent& content) {
  MORVEX_ASSIGN_OR_RETURN(content, cj::parse_content(record_text(bytes)));
  return bind_document_head(content);
}

diagnostics::EngineResult<StoredDocumentHead> read_stored_document_head(std::span<const uint8_t> bytes,
                                                                        cj::JsonContent& content) {
  if (bytes.empty() || bytes[0] != kStoredJsonFormatVersion)
    return std::unexpected(EngineError::build(kDocumentLoss, "stored JSON document has an unknown format version"));
  auto head = read_document_head(bytes, content);
  if (!head)
    return std::unexpected(
        EngineError::build(kDocumentLoss, "stored JSON document cannot be decoded: " + head.error().message()));
  return std::move(*head);
}

diagnostics::EngineResult<StoredDocumentFields> read_stored_document(std::span<const uint8_t> bytes) {
  cj::JsonContent content;
  MORVEX_ASSIGN_OR_RETURN(StoredDocumentHead head, read_stored_document_head(bytes, content));
  return StoredDocumentFields{std::move(head.id), head.document_version, head.updated_at_micros,
                              head.value ? cj::to_value_tree(*head.value) : nlohmann::json()};
}

diagnostics::EngineResult<void> check_stored_id(const JsonDocumentId& expected_id, const std::string& id) {
  if (!validate_component(id, JsonDocumentId::kMaxBytes, engine_codes::kInvalidArgumentJsonDocumentId,
                          "JSON document id"))
    return std::unexpected(EngineError::build(kDocumentLoss, "stored JSON document id is invalid"));
  if (id != expected_id.as_str())
    return std::unexpected(EngineError::build(kDocumentLoss, "stored JSON document id does not match its row key"));
  return {};
}

std::unexpected<EngineError> value_beyond_limits() {
  return std::unexpected(EngineError::build(kDocumentLoss, "stored JSON document value violates engine limits"));
}

// The parsed form keeps repeated members that the value tree drops, so its
// nesting and its longest array bound the tree's from above. Recursive: the
// parser refuses nesting deeper than 127 levels.
struct ContentShape {
  size_t depth = 0;  // containers on the deepest chain
  uint64_t longest_array = 0;
};

ContentShape content_shape(const cj::JsonContent& value) {
  ContentShape shape;
  if (value.kind == cj::JsonContent::Kind::sequence) {
    shape.longest_array = value.items.size();
    for (const auto& item : value.items) {
      const ContentShape inner = content_shape(item);
      shape.depth = std::max(shape.depth, inner.depth);
      shape.longest_array = std::max(shape.longest_array, inner.longest_array);
    }
  } else if (value.kind == cj::JsonContent::Kind::map) {
    for (const auto& entry : value.entries) {
      const ContentShape inner = content_shape(entry.value);
      shape.depth = std::max(shape.depth, inner.depth);
      shape.longest_array = std::max(shape.longest_array, inner.longest_array);
    }
  } else {
    return shape;
  }
  ++shape.depth;
  return shape;
}

// Rewriting parsed text compactly never lengthens a string, a literal or
// the punctuation, and writes a number (at least one byte of text) in at most
// 48 bytes; so a stored text of this many bytes or fewer holds a value whose
// compact encoding is within the limit.
constexpr size_t kSurelyWithinEncodedLimit = kMaxJsonEncodedBytes / 64;

// True when the value tree made of `value` would pass every limit check;
// false means "not known", and the caller checks the tree itself.
bool surely_within_limits(const cj::JsonContent& value, size_t stored_bytes) {
  if (stored_bytes > kSurelyWithinEncodedLimit) return false;
  const ContentShape shape = content_shape(value);
  return shape.depth <= kMaxJsonDepth && shape.longest_array <= kMaxJsonArrayElements;
}

// The member the value tree keeps for `key`: the last of repeated ones.
template <class Content>
Content* content_member(Content& object, const std::string& key) {
  for (auto entry = object.entries.rbegin(); entry != object.entries.rend(); ++entry)
    if (entry->key == key) return &entry->value;
  return nullptr;
}

template <class Content>
Content* content_at_path(Content& document, const JsonPath& path) {
  Content* current = &document;
  for (const JsonPathSegment& segment : path.segments()) {
    if (segment.kind == JsonPathSegment::Kind::key) {
      if (current->kind != cj::JsonContent::Kind::map) return nullptr;
      current = content_member(*current, segment.key);
      if (current == nullptr) return nullptr;
    } else {
      if (current->kind != cj::JsonContent::Kind::sequence || segment.index >= current->items.size()) return nullptr;
      current = &current->items[static_cast<size_t>(segment.index)];
    }
  }
  return current;
}

// The quick road of a path read, for rows within the sizes where the limits
// can be known without the tree: none wherever the row or the answer is not
// plain, and the caller decodes the row through the checking road, whose
// answers and refusals stand. An id equal to the row key's passed the id rule
// when the key's id was made; any other goes to the checking road, which
// words the refusal. The part found becomes the value straight from its
// content, written as the tree it makes would be written.
std::optional<StoredDocumentPart> quick_document_part(const JsonDocumentId& expected_id,
                                                      std::span<const uint8_t> bytes, const JsonPath& path) {
  if (bytes.empty() || bytes[0] != kStoredJsonFormatVersion || bytes.size() > kSurelyWithinEncodedLimit)
    return std::nullopt;
  auto content = read_document_part_content(record_text(bytes), path);
  if (!content || content->value_depth > kMaxJsonDepth || content->value_longest_array > kMaxJsonArrayElements ||
      content->id != expected_id.as_str())
    return std::nullopt;
  StoredDocumentPart part{std::nullopt, content->document_version};
  cj::JsonContent* found = content_at_path(content->value, path);
  if (found == nullptr) return part;
  auto value = JsonValue::create(std::move(*found));
  if (!value) return std::nullopt;
  part.value = std::move(*value);
  return part;
}

struct StoredIndexFields {
  std::string name;
  std::string space;
  std::string field_path;
  size_t index_type = 0;
  uint64_t created_version = 0;
  uint64_t created_timestamp = 0;
};

morvex::Result<StoredIndexFields, cj::JsonReadError> read_index_fields(std::span<const uint8_t> bytes) {
  cj::JsonContent content;
  MORVEX_ASSIGN_OR_RETURN(cj::BoundFields bound, read_record(bytes, content, kIndexFields, "StoredIndexDefinition"));
  StoredIndexFields fields;
  MORVEX_ASSIGN_OR_RETURN(fields.name, cj::read_string(*bound[0]));
  MORVEX_ASSIGN_OR_RETURN(fields.space, cj::read_string(*bound[1]));
  MORVEX_ASSIGN_OR_RETURN(fields.field_path, cj::read_string(*bound[2]));
  MORVEX_ASSIGN_OR_RETURN(fields.index_type,
                          cj::read_unit_variant(*bound[3], kIndexTypeNames, cj::ContentSource::buffered));
  MORVEX_ASSIGN_OR_RETURN(fields.created_version, cj::read_u64(*bound[4]));
  MORVEX_ASSIGN_OR_RETURN(fields.created_timestamp, cj::read_u64(*bound[5]));
  return fields;
}

StoredBytes numeric_key(double number) {
  uint64_t bits = std::bit_cast<uint64_t>(number);
  bits = (bits >> 63) ? ~bits : bits ^ (uint64_t{1} << 63);
  StoredBytes key(8);
  for (int i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  return key;
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut_on_char_boundary(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

uint64_t wall_clock_micros() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
  return micros < 0 ? 0 : static_cast<uint64_t>(micros);
}

JsonDocument JsonDocument::create(JsonDocumentId id, JsonValue value) {
  return JsonDocument{std::move(id), std::move(value), 1, wall_clock_micros()};
}

void JsonDocument::touch() {
  if (document_version != std::numeric_limits<uint64_t>::max()) ++document_version;
  updated_at_micros = wall_clock_micros();
}

diagnostics::EngineResult<StoredBytes> encode_stored_document(const JsonDocument& document) {
  // The compact writer cannot fail, so there is no encoding error to report.
  // The value's text was written when the value was checked; it goes in as
  // it is (a value without one, which no checked value is, is written here).
  const std::string_view value_text = document.value.compact_text();
  std::string text;
  text.reserve(value_text.size() + 96 + document.id.as_str().size());
  cj::JsonWriter writer(text);
  writer.begin_object();
  writer.key("id");
  writer.string(document.id.as_str());
  writer.key("document_version");
  writer.unsigned_integer(document.document_version);
  writer.key("updated_at_micros");
  writer.unsigned_integer(document.updated_at_micros);
  writer.key("value");
  if (value_text.empty()) {
    writer.value_tree(document.value.tree());
  } else {
    writer.written_value(value_text);
  }
  writer.end_object();
  return with_version_byte(text);
}

diagnostics::EngineResult<JsonDocument> decode_stored_document(const JsonDocumentId& expected_id,
                                                               std::span<const uint8_t> bytes) {
  MORVEX_ASSIGN_OR_RETURN(StoredDocumentFields fields, read_stored_document(bytes));
  MORVEX_TRY(check_stored_id(expected_id, fields.id));
  auto value = JsonValue::create(std::move(fields.value));
  if (!value) return value_beyond_limits();
  return JsonDocument{expected_id, std::move(*value), fields.document_version, fields.updated_at_micros};
}

diagnostics::EngineResult<StoredDocumentPart> decode_stored_document_part(const JsonDocumentId& expected_id,
                                                                          std::span<const uint8_t> bytes,
                                                                          const JsonPath& path) {
  if (auto quick = quick_document_part(expected_id, bytes, path)) return std::move(*quick);
  cj::JsonContent content;
  MORVEX_ASSIGN_OR_RETURN(StoredDocumentHead head, read_stored_document_head(bytes, content));
  MORVEX_TRY(check_stored_id(expected_id, head.id));
  const cj::JsonContent null_value;
  const cj::JsonContent& value = head.value ? *head.value : null_value;
  StoredDocumentPart part{std::nullopt, head.document_version};
  if (!surely_within_limits(value, bytes.size())) {
    // Only the whole tree can tell; decode it as a whole read does.
    auto whole = JsonValue::create(cj::to_value_tree(value));
    if (!whole) return value_beyond_limits();
    std::optional<nlohmann::json> found = get_at_path(whole->tree(), path);
    if (!found) return part;
    MORVEX_ASSIGN_OR_RETURN(JsonValue found_value, JsonValue::create(std::move(*found)));
    part.value = std::move(found_value);
    return part;
  }
  const cj::JsonContent* found = content_at_path(value, path);
  if (found == nullptr) return part;
  // A part of a valid document is within the limits too.
  MORVEX_ASSIGN_OR_RETURN(JsonValue found_value, JsonValue::create(cj::to_value_tree(*found)));
  part.value = std::move(found_value);
  return part;
}

diagnostics::EngineResult<std::string> stored_document_value(std::span<const uint8_t> bytes) {
  MORVEX_ASSIGN_OR_RETURN(StoredDocumentFields fields, read_stored_document(bytes));
  return cj::to_compact_text(fields.value);
}

diagnostics::EngineResult<StoredBytes> encode_index_definition(const JsonIndexDefinition& definition) {
  std::string text;
  text.reserve(128);
  cj::JsonWriter writer(text);
  writer.begin_object();
  writer.key("name");
  writer.string(definition.name.as_str());
  writer.key("space");
  writer.string(definition.space.as_str());
  writer.key("field_path");
  writer.string(to_string(definition.field_path));
  writer.key("index_type");
  writer.string(name(definition.index_type));
  writer.key("created_version");
  writer.unsigned_integer(definition.created_version);
  writer.key("created_timestamp");
  writer.unsigned_integer(definition.created_timestamp);
  writer.end_object();
  return with_version_byte(text);
}

diagnostics::EngineResult<JsonIndexDefinition> decode_index_definition(std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes[0] != kStoredJsonFormatVersion)
    return std::unexpected(EngineError::build(kIndexLoss, "stored JSON index definition has an unknown format version"));
  auto fields = read_index_fields(bytes);
  if (!fields)
    return std::unexpected(
        EngineError::build(kIndexLoss, "stored JSON index definition cannot be decoded: " + fields.error().message()));
  auto index_name = JsonIndexName::create(std::move(fields->name));
  if (!index_name) return std::unexpected(EngineError::build(kIndexLoss, "stored JSON index name is invalid"));
  auto space = kv::ProductSpace::create(std::move(fields->space));
  if (!space) return std::unexpected(EngineError::build(kIndexLoss, "stored JSON index space is invalid"));
  auto path = JsonPath::parse(fields->field_path);
  if (!path) return std::unexpected(EngineError::build(kIndexLoss, "stored JSON index field path is invalid"));
  return JsonIndexDefinition{std::move(*index_name),     std::move(*space),          std::move(*path),
                             fields->created_version,    fields->created_timestamp,
                             static_cast<JsonIndexType>(fields->index_type)};
}

std::optional<StoredBytes> extract_index_value(const nlohmann::json& value, const JsonIndexDefinition& definition) {
  // Walk to the field without copying the document.
  const nlohmann::json* current = &value;
  for (const JsonPathSegment& segment : definition.field_path.segments()) {
    if (segment.kind == JsonPathSegment::Kind::key) {
      if (!current->is_object()) return std::nullopt;
      auto it = current->find(segment.key);
      if (it == current->end()) return std::nullopt;
      current = &*it;
    } else {
      if (!current->is_array() || segment.index >= current->size()) return std::nullopt;
      current = &(*current)[static_cast<size_t>(segment.index)];
    }
  }
  switch (definition.index_type) {
    case JsonIndexType::numeric:
      if (!current->is_number()) return std::nullopt;
      return numeric_key(current->get<double>());
    case JsonIndexType::tag:
    case JsonIndexType::text: {
      if (!current->is_string()) return std::nullopt;
      std::string lower = to_lowercase(current->get_ref<const std::string&>());
      std::string_view kept = definition.index_type == JsonIndexType::text
                                  ? cut_on_char_boundary(lower, kMaxTextIndexKeyBytes)
                                  : std::string_view(lower);
      return StoredBytes(kept.begin(), kept.end());
    }
  }
  return std::nullopt;
}

}  // namespace morvex::engine::data::json
