/*
 * Converts between a Schema and the base64 text of an Arrow IPC schema message. Encoding turns
 * fields and metadata into a FlatNode tree, lays it out as one flat buffer, puts a marker and a
 * length in front and encodes the result as text. Decoding goes the other way: it strips the
 * frame, opens the buffer as a FlatTable and walks the field tables recursively into
 * ArrowFieldHint values. The two directions share the field ids and type tags, which Arrow's
 * format fixes, so a changed number breaks exchange with other Arrow readers.
 */
#include "columnar/ipc/arrow_schema_message.h"

#include <cstdint>
#include <span>
#include <vector>

#include "columnar/ipc/flatbuffer_builder.h"
#include "columnar/ipc/flatbuffer_reader.h"
#include "columnar/uuid_text.h"
#include "core/base64.h"

namespace morvex::columnar::ipc {

namespace {

// Ids of the `Type` union members and the fields of the tables we write.
enum class ArrowTypeTag : uint8_t {
  null = 1,
  integer = 2,
  floating_point = 3,
  binary = 4,
  utf8 = 5,
  boolean = 6,
  decimal = 7,
  date = 8,
  time = 9,
  timestamp = 10,
  interval = 11,
  list = 12,
  structure = 13,
  fixed_size_binary = 15,
  fixed_size_list = 16,
  duration = 18,
};

// A union takes two ids in a FlatBuffers table, the tag (2) and the body (3). Id 4 is Arrow's
// dictionary encoding, which is not written here, so children come at 5.
constexpr uint16_t kFieldName = 0, kFieldNullable = 1, kFieldTypeTag = 2, kFieldType = 3, kFieldChildren = 5;
constexpr uint8_t kMessageHeaderSchema = 1;
// Arrow counts its metadata versions from V1 = 0, which makes V5 the number 4.
constexpr uint16_t kMetadataVersionV5 = 4;

// The "ARROW:schema" entry is dropped because its value is a message like the one being built;
// keeping it would nest an old message inside the new one. When no pair is left the result is an
// empty vector, not an absent field.
FlatNode key_values(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<FlatNode> items;
  for (const auto& [key, value] : pairs) {
    if (key == kArrowSchemaKey) continue;
    items.push_back(FlatNode::table().child(0, FlatNode::string(key)).child(1, FlatNode::string(value)));
  }
  return FlatNode::table_vector(std::move(items));
}

uint16_t time_unit_code(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::second: return 0;
    case TimeUnit::millisecond: return 1;
    case TimeUnit::microsecond: return 2;
    case TimeUnit::nanosecond: return 3;
  }
  // Reached only by a value outside the four enumerators, which then counts as microseconds.
  return 2;
}

// Builds the field's table from the bottom up: first the type's tag and its parameter table, then
// the children by recursion, then the table that holds them. A type without parameters, such as
// utf8, still gets an empty body table, so the union's tag never stands without a value.
FlatNode field_node(const Field& field) {
  const DataType& type = *field.type;
  FlatNode body = FlatNode::table();
  ArrowTypeTag tag = ArrowTypeTag::null;
  switch (type.id) {
    case TypeId::null: tag = ArrowTypeTag::null; break;
    case TypeId::boolean: tag = ArrowTypeTag::boolean; break;
    case TypeId::int32:
    case TypeId::int64:
    case TypeId::uint32:
    case TypeId::uint64:
      tag = ArrowTypeTag::integer;
      // Bit width in field 0, signedness in field 1: uint32 gives 32 and false, int64 gives 64 and
      // true.
      body.scalar(0, type.id == TypeId::int32 || type.id == TypeId::uint32 ? 32 : 64, 4);
      body.boolean(1, type.id == TypeId::int32 || type.id == TypeId::int64);
      break;
    case TypeId::float32:
    case TypeId::float64:
      tag = ArrowTypeTag::floating_point;
      // Arrow's precision codes: 1 is single, 2 is double.
      body.scalar(0, type.id == TypeId::float32 ? 1 : 2, 2);
      break;
    case TypeId::utf8: tag = ArrowTypeTag::utf8; break;
    case TypeId::binary: tag = ArrowTypeTag::binary; break;
    case TypeId::date32:
      tag = ArrowTypeTag::date;
      // The zero has to be written out: Arrow's default for a date's unit is milliseconds, so an
      // absent field would change the type.
      body.scalar(0, 0, 2);  // days
      break;
    case TypeId::timestamp:
      tag = ArrowTypeTag::timestamp;
      body.scalar(0, time_unit_code(type.unit), 2);
      // Arrow reads an absent zone as a timestamp without a time zone, so an empty one is left
      // out.
      if (!type.timezone.empty()) body.child(1, FlatNode::string(type.timezone));
      break;
    case TypeId::decimal:
      tag = ArrowTypeTag::decimal;
      body.scalar(0, static_cast<uint32_t>(type.precision), 4);
      body.scalar(1, static_cast<uint32_t>(type.scale), 4);
      body.scalar(2, 128, 4);
      break;
    case TypeId::list: tag = ArrowTypeTag::list; break;
    case TypeId::fixed_size_list:
      tag = ArrowTypeTag::fixed_size_list;
      body.scalar(0, static_cast<uint32_t>(type.list_size), 4);
      break;
    case TypeId::structure: tag = ArrowTypeTag::structure; break;
    case TypeId::time:
      tag = ArrowTypeTag::time;
      body.scalar(0, time_unit_code(type.unit), 2);
      // Arrow ties the width of a time to its unit: seconds and milliseconds are stored in 32
      // bits, microseconds and nanoseconds in 64.
      body.scalar(1, type.unit == TimeUnit::second || type.unit == TimeUnit::millisecond ? 32 : 64, 4);
      break;
    case TypeId::duration:
      tag = ArrowTypeTag::duration;
      body.scalar(0, time_unit_code(type.unit), 2);
      break;
    case TypeId::interval:
      tag = ArrowTypeTag::interval;
      body.scalar(0, 2, 2);  // MONTH_DAY_NANO: the one Arrow unit with months and days
      break;
    case TypeId::uuid:
      // Arrow keeps a UUID as 16 fixed bytes (its uuid extension type's storage).
      tag = ArrowTypeTag::fixed_size_binary;
      body.scalar(0, static_cast<uint32_t>(kUuidBytes), 4);
      break;
  }
  std::vector<FlatNode> children;
  // A field without children still writes the vector, with a count of 0.
  for (const auto& child : type.children) children.push_back(field_node(child));
  FlatNode node = FlatNode::table();
  node.child(kFieldName, FlatNode::string(field.name));
  node.boolean(kFieldNullable, field.nullable);
  node.scalar(kFieldTypeTag, static_cast<uint8_t>(tag), 1);
  node.child(kFieldType, std::move(body));
  node.child(kFieldChildren, FlatNode::table_vector(std::move(children)));
  return node;
}

// The message decides how deep read_field recurses, so this limit bounds the stack. Top-level
// fields have depth 0; depth 32 is still read and depth 33 is refused.
constexpr int kMaxFieldDepth = 32;

// Reads one field table and, through itself, its children. A part the message leaves out keeps the
// default of the hint, apart from the nullability and the tag, which fall back to 0 here.
Result<ArrowFieldHint, ColumnarError> read_field(const FlatTable& table, int depth) {
  if (depth > kMaxFieldDepth) return std::unexpected(malformed("Arrow schema message: fields nested too deeply"));
  ArrowFieldHint hint;
  MORVEX_ASSIGN_OR_RETURN(auto name, table.string(kFieldName));
  if (name) hint.name = std::string(*name);
  // Absent means false, as in Arrow's schema, and this replaces the hint's own default of true.
  MORVEX_ASSIGN_OR_RETURN(uint64_t nullable, table.scalar(kFieldNullable, 1, 0));
  hint.nullable = nullable != 0;
  MORVEX_ASSIGN_OR_RETURN(uint64_t tag, table.scalar(kFieldTypeTag, 1, 0));
  hint.type_tag = static_cast<uint8_t>(tag);
  MORVEX_ASSIGN_OR_RETURN(auto body, table.table(kFieldType));
  if (body && hint.type_tag == kArrowFixedSizeListTag) {
    MORVEX_ASSIGN_OR_RETURN(uint64_t size, body->scalar(0, 4, 0));
    hint.list_size = static_cast<int32_t>(static_cast<uint32_t>(size));
  }
  if (body && (hint.type_tag == kArrowTimestampTag || hint.type_tag == kArrowTimeTag ||
               hint.type_tag == kArrowDurationTag)) {
    // Time's and Duration's unit default to milliseconds in the schema, a timestamp's to seconds.
    MORVEX_ASSIGN_OR_RETURN(uint64_t unit, body->scalar(0, 2, hint.type_tag == kArrowTimestampTag ? 0 : 1));
    // Keeps the index inside the four entries of the array below.
    if (unit > 3) return std::unexpected(malformed("Arrow schema message: unknown time unit"));
    constexpr TimeUnit units[] = {TimeUnit::second, TimeUnit::millisecond, TimeUnit::microsecond, TimeUnit::nanosecond};
    hint.unit = units[unit];
  }
  if (body && hint.type_tag == kArrowTimestampTag) {
    MORVEX_ASSIGN_OR_RETURN(auto zone, body->string(1));
    if (zone) hint.timezone = std::string(*zone);
  }
  MORVEX_ASSIGN_OR_RETURN(auto children, table.tables(kFieldChildren));
  for (const auto& child : children) {
    MORVEX_ASSIGN_OR_RETURN(auto read, read_field(child, depth + 1));
    hint.children.push_back(std::move(read));
  }
  return hint;
}

}  // namespace

Result<std::vector<ArrowFieldHint>, ColumnarError> decode_arrow_schema(std::string_view text) {
  auto bytes = core::base64_decode(text);
  if (!bytes) return std::unexpected(malformed("Arrow schema message: " + bytes.error()));
  std::string_view framed(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Framed as continuation marker and length, or (older writers) the length alone.
  size_t start = framed.substr(0, 4) == "\xff\xff\xff\xff" ? 8 : 4;
  // The length sits in the four bytes before `start`: bytes 4 to 7 behind a marker, bytes 0 to 3
  // without one. This check makes those bytes readable and keeps the subtraction below from
  // wrapping.
  if (framed.size() < start) return std::unexpected(malformed("Arrow schema message: shorter than its length"));
  uint64_t length = 0;
  for (size_t i = 0; i < 4; ++i) length |= static_cast<uint64_t>(static_cast<uint8_t>(framed[start - 4 + i])) << (8 * i);
  // Bytes beyond the stated length are ignored; only a length that claims more than there is gets
  // refused.
  if (length > framed.size() - start) return std::unexpected(malformed("Arrow schema message: shorter than its length"));
  MORVEX_ASSIGN_OR_RETURN(auto message, FlatTable::root(framed.substr(start, static_cast<size_t>(length))));
  MORVEX_ASSIGN_OR_RETURN(uint64_t header_type, message.scalar(1, 1, 0));
  if (header_type != kMessageHeaderSchema) return std::unexpected(malformed("Arrow schema message: not a schema"));
  MORVEX_ASSIGN_OR_RETURN(auto schema, message.table(2));
  if (!schema) return std::unexpected(malformed("Arrow schema message: no schema"));
  // An absent vector reads as empty, so a schema without fields decodes to an empty list.
  MORVEX_ASSIGN_OR_RETURN(auto fields, schema->tables(1));
  std::vector<ArrowFieldHint> out;
  for (const auto& field : fields) {
    MORVEX_ASSIGN_OR_RETURN(auto hint, read_field(field, 0));
    out.push_back(std::move(hint));
  }
  return out;
}

std::string encode_arrow_schema(const Schema& schema) {
  std::vector<FlatNode> fields;
  for (const auto& field : schema.fields) fields.push_back(field_node(field));
  FlatNode schema_table = FlatNode::table();
  schema_table.scalar(0, 0, 2);  // little-endian
  schema_table.child(1, FlatNode::table_vector(std::move(fields)));
  schema_table.child(2, key_values(schema.metadata));
  FlatNode message = FlatNode::table();
  message.scalar(0, kMetadataVersionV5, 2);
  message.scalar(1, kMessageHeaderSchema, 1);
  message.child(2, std::move(schema_table));
  message.scalar(3, 0, 8);  // a schema message has no body
  const std::string flat = message.finish();
  std::string framed;
  for (int i = 0; i < 4; ++i) framed += '\xff';
  // The length in little-endian order: 272 becomes 10 01 00 00. It is a multiple of 8, since
  // finish() pads the buffer, and together with the marker it takes 8 bytes, so the message keeps
  // its 8-byte alignment within the frame.
  for (int i = 0; i < 4; ++i) framed += static_cast<char>(flat.size() >> (8 * i));
  framed += flat;
  std::string text;
  core::base64_encode(std::span(reinterpret_cast<const uint8_t*>(framed.data()), framed.size()), text);
  return text;
}

}  // namespace morvex::columnar::ipc
