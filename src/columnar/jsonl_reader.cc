/*
 * Infers a schema from JSON-lines text and reads such text into record batches under a given
 * schema. Both entry points go through for_each_line, so they parse, number and refuse lines in
 * the same way. Inference merges each object into a tree of TypeSketch values, which type_of turns
 * into column types at the end. Reading picks one cell per schema column from each object and
 * hands it to append_value, which checks it against the column's type.
 */
#include "columnar/jsonl_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "columnar/text_encoding.h"
#include "core/json/json_content.h"
#include "core/json/json_parser.h"
#include "core/json/json_writer.h"

namespace morvex::columnar {

namespace {

using core::json::JsonContent;
using Kind = JsonContent::Kind;

// The merged evidence of the values met at one place of the documents.
struct TypeSketch {
  // `none` means that only nulls were met so far; `conflict` means that the values share no type,
  // and it is final.
  enum class Shape : uint8_t { none, boolean, integer, number, text, list, object, conflict };
  Shape shape = Shape::none;
  bool negative = false;        // an integer below zero
  bool above_signed = false;    // an integer above the signed 64-bit range
  // A vector because a struct cannot hold itself by value; it stays empty until the first list is
  // met.
  std::vector<TypeSketch> item;  // list: one sketch
  std::vector<std::pair<std::string, TypeSketch>> members;  // object, first-met order

  // The pointer is good only until the next member is added, since that may move the vector's
  // elements.
  TypeSketch* member(const std::string& key) {
    for (auto& [name, sketch] : members) {
      if (name == key) return &sketch;
    }
    return nullptr;
  }
};

void merge(TypeSketch& sketch, const JsonContent& value);

// Equal shapes stay, and integer with number widens to number in either order. Other mixtures
// become a conflict: integer, text, integer ends as conflict, because no later shape matches it.
void merge_shape(TypeSketch& sketch, TypeSketch::Shape shape) {
  using S = TypeSketch::Shape;
  if (sketch.shape == S::none || sketch.shape == shape) {
    sketch.shape = shape;
    return;
  }
  if ((sketch.shape == S::integer && shape == S::number) || (sketch.shape == S::number && shape == S::integer)) {
    sketch.shape = S::number;
    return;
  }
  sketch.shape = S::conflict;
}

void merge(TypeSketch& sketch, const JsonContent& value) {
  using S = TypeSketch::Shape;
  switch (value.kind) {
    case Kind::null:
      // A null says nothing about the type, so the sketch stays as it is.
      return;
    case Kind::boolean:
      merge_shape(sketch, S::boolean);
      return;
    case Kind::unsigned_integer:
      if (value.unsigned_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) sketch.above_signed = true;
      merge_shape(sketch, S::integer);
      return;
    case Kind::signed_integer:
      sketch.negative = true;
      merge_shape(sketch, S::integer);
      return;
    case Kind::floating:
      merge_shape(sketch, S::number);
      return;
    case Kind::string:
      merge_shape(sketch, S::text);
      return;
    case Kind::sequence:
      merge_shape(sketch, S::list);
      // After a conflict the column becomes text, so the items no longer matter.
      if (sketch.shape != S::list) return;
      if (sketch.item.empty()) sketch.item.emplace_back();
      for (const auto& item : value.items) merge(sketch.item[0], item);
      return;
    case Kind::map:
      merge_shape(sketch, S::object);
      if (sketch.shape != S::object) return;
      for (const auto& entry : value.entries) {
        TypeSketch* member = sketch.member(entry.key);
        if (member == nullptr) {
          sketch.members.emplace_back(entry.key, TypeSketch{});
          // Taken after the insertion, which may have moved the earlier members. The recursive
          // merge adds only to this member's own lists, so the pointer stays valid during it.
          member = &sketch.members.back().second;
        }
        merge(*member, entry.value);
      }
      return;
  }
}

DataType type_of(const TypeSketch& sketch) {
  using S = TypeSketch::Shape;
  switch (sketch.shape) {
    case S::boolean:
      return DataType::of(TypeId::boolean);
    case S::integer:
      // No 64-bit integer type holds both 18446744073709551615 and -1, so a column with both
      // becomes float64; without the negative value it is uint64.
      if (sketch.above_signed) return DataType::of(sketch.negative ? TypeId::float64 : TypeId::uint64);
      return DataType::of(TypeId::int64);
    case S::number:
      return DataType::of(TypeId::float64);
    case S::list:
      // A list met only empty has no item evidence and gets utf8 items.
      return DataType::list_of(Field("item", sketch.item.empty() ? DataType::of(TypeId::utf8) : type_of(sketch.item[0])));
    case S::object: {
      std::vector<Field> members;
      for (const auto& [name, member] : sketch.members) members.emplace_back(name, type_of(member));
      return DataType::structure_of(std::move(members));
    }
    default:
      // Covers `none` and `conflict`. utf8 takes them all, because append_value writes a value
      // that is not a string as its JSON text.
      return DataType::of(TypeId::utf8);
  }
}

// The first key that `object` names twice, if any.
const std::string* repeated_key(const JsonContent& object) {
  const auto& entries = object.entries;
  if (entries.size() < 2) return nullptr;
  // Comparing pairs needs at most 120 comparisons for 16 keys and no allocation; larger objects
  // sort pointers to their keys instead, so the cost does not grow with the square of the key
  // count. The result points into `object` and must not outlive it.
  if (entries.size() <= 16) {
    for (size_t i = 1; i < entries.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (entries[j].key == entries[i].key) return &entries[i].key;
      }
    }
    return nullptr;
  }
  std::vector<const std::string*> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries) keys.push_back(&entry.key);
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  auto same = std::adjacent_find(keys.begin(), keys.end(),
                                 [](const std::string* a, const std::string* b) { return *a == *b; });
  return same == keys.end() ? nullptr : *same;
}

// Calls `on_object(line, object)` for every non-blank line.
template <class OnObject>
Result<void, ColumnarError> for_each_line(std::string_view text, OnObject&& on_object) {
  MORVEX_ASSIGN_OR_RETURN(text, utf8_text(text));
  size_t line = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view body = text.substr(pos, end - pos);
    pos = end + 1;
    // Counted before blank lines are skipped, so the number in an error is the line's place in the
    // text.
    ++line;
    // Accepts lines that end in CR LF.
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
    if (body.find_first_not_of(" \t") == std::string_view::npos) continue;
    auto parsed = core::json::parse_content(body);
    if (!parsed) {
      return std::unexpected(malformed("line " + std::to_string(line) + ": " + parsed.error().message()));
    }
    if (parsed->kind != Kind::map) {
      return std::unexpected(malformed("line " + std::to_string(line) + ": expected a JSON object, found " +
                                       core::json::describe(*parsed)));
    }
    // Only the keys of the line's outermost object are checked here; nested objects are handled in
    // append_value.
    if (const std::string* key = repeated_key(*parsed)) {
      return std::unexpected(repeated_column("line " + std::to_string(line) + ": the object", *key));
    }
    MORVEX_TRY(on_object(line, *parsed));
  }
  return {};
}

// Appends exactly one value to `builder` when it succeeds, filling child builders by recursion.
// After a refusal the child builders may already hold part of a list or struct, so the caller has
// to give up the whole batch, as read_jsonl does by returning the error.
Result<void, ColumnarError> append_value(ArrayBuilder& builder, const JsonContent& value, const std::string& column,
                                         size_t line) {
  // Comes before the look at the type, so a null is accepted for any column, even one whose type
  // the switch below does not support.
  if (value.is_null()) {
    builder.append_null();
    return {};
  }
  const DataType& type = builder.type();
  auto refuse = [&]() {
    return std::unexpected(malformed("line " + std::to_string(line) + ": " + core::json::describe(value) +
                                     " does not fit column '" + column + "' of type " + to_string(type)));
  };
  switch (type.id) {
    case TypeId::boolean:
      if (value.kind != Kind::boolean) return refuse();
      builder.append_boolean(value.boolean_value);
      return {};
    case TypeId::int32:
    case TypeId::int64: {
      int64_t v = 0;
      if (value.kind == Kind::signed_integer) {
        v = value.signed_value;
      } else if (value.kind == Kind::unsigned_integer &&
                 value.unsigned_value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        v = static_cast<int64_t>(value.unsigned_value);
      } else {
        return refuse();
      }
      // 3000000000 fits int64 but is refused for an int32 column rather than cut off.
      if (type.id == TypeId::int32 && (v < INT32_MIN || v > INT32_MAX)) return refuse();
      builder.append_int(v);
      return {};
    }
    case TypeId::uint32:
    case TypeId::uint64:
      if (value.kind != Kind::unsigned_integer) return refuse();
      if (type.id == TypeId::uint32 && value.unsigned_value > UINT32_MAX) return refuse();
      builder.append_uint(value.unsigned_value);
      return {};
    case TypeId::float32:
    case TypeId::float64: {
      double v = 0;
      if (value.kind == Kind::floating) {
        v = value.float_value;
      } else if (value.kind == Kind::unsigned_integer) {
        // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        v = static_cast<double>(value.unsigned_value);
      } else if (value.kind == Kind::signed_integer) {
        v = static_cast<double>(value.signed_value);
      } else {
        return refuse();
      }
      if (type.id == TypeId::float32) {
        builder.append_float32(static_cast<float>(v));
      } else {
        builder.append_float64(v);
      }
      return {};
    }
    case TypeId::utf8:
    case TypeId::binary:
      if (value.kind == Kind::string) {
        builder.append_bytes(value.text);
      } else {
        // Numbers, booleans, lists and objects are kept as JSON text, so 5 is stored as the text
        // 5. This is what lets a column with conflicting values be read as utf8.
        builder.append_bytes(core::json::to_compact_text(value));
      }
      return {};
    case TypeId::list:
    case TypeId::fixed_size_list:
      if (value.kind != Kind::sequence) return refuse();
      if (type.id == TypeId::fixed_size_list && value.items.size() != static_cast<size_t>(type.list_size)) {
        return refuse();
      }
      // Items go to the child builder first; append_list then runs once per list, also for an
      // empty one.
      for (const auto& item : value.items) MORVEX_TRY(append_value(builder.child(0), item, column, line));
      builder.append_list();
      return {};
    case TypeId::structure: {
      if (value.kind != Kind::map) return refuse();
      // Walks the type's members, not the object's, so that each child builder gets one value per
      // struct. Members unknown to the type are dropped and missing ones become null.
      for (size_t c = 0; c < type.children.size(); ++c) {
        const JsonContent* member = nullptr;
        for (const auto& entry : value.entries) {
          if (entry.key == type.children[c].name) member = &entry.value;  // the last repeat wins
        }
        static const JsonContent kNull;
        MORVEX_TRY(append_value(builder.child(c), member ? *member : kNull, column, line));
      }
      builder.append_struct();
      return {};
    }
    default:
      return std::unexpected(unsupported("JSON-lines column '" + column + "' cannot be read as " + to_string(type)));
  }
}

}  // namespace

Result<Schema, ColumnarError> infer_jsonl_schema(std::string_view text) {
  TypeSketch root;
  root.shape = TypeSketch::Shape::object;
  MORVEX_TRY(for_each_line(text, [&](size_t, const JsonContent& object) -> Result<void, ColumnarError> {
    merge(root, object);
    return {};
  }));
  Schema schema;
  // Columns come in the order their keys were first met. They are all nullable, since a line may
  // leave out a key that others have.
  for (const auto& [name, sketch] : root.members) schema.fields.emplace_back(name, type_of(sketch), true);
  return schema;
}

Result<std::vector<RecordBatch>, ColumnarError> read_jsonl(std::string_view text, std::shared_ptr<const Schema> schema) {
  const size_t width = schema->fields.size();
  BatchAssembler assembler(schema);
  std::vector<const JsonContent*> cells(width);
  static const JsonContent kNull;
  MORVEX_TRY(for_each_line(text, [&](size_t line, const JsonContent& object) -> Result<void, ColumnarError> {
    // The pointers lead into the current line's object, which is gone after the callback.
    // Resetting them for each line keeps old ones from being used and makes missing keys null.
    std::fill(cells.begin(), cells.end(), &kNull);
    for (const auto& entry : object.entries) {
      int at = schema->index_of(entry.key);
      // Keys that the schema does not name are ignored.
      if (at >= 0) cells[static_cast<size_t>(at)] = &entry.value;
    }
    // Every column gets its value before end_row() closes the row, so the columns stay equally
    // long.
    for (size_t c = 0; c < width; ++c) {
      MORVEX_TRY(append_value(assembler.column(c), *cells[c], schema->fields[c].name, line));
    }
    return assembler.end_row();
  }));
  return assembler.finish();
}

}  // namespace morvex::columnar
