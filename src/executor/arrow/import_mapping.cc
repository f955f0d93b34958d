/*
 * Decides which column of a file plays which part in an import, and converts single cells to
 * bytes, display text or JSON. `resolve_mapping` works on the schema alone and fills an
 * `ImportMapping` with column positions; `key_bytes` and `row_to_json_object` then use such
 * positions to read rows of a batch. Text conversions go through the recursive `append_display`,
 * JSON conversions through the recursive `cell_to_json`, which falls back on the display text for
 * types without a JSON form of their own. Refusals come back as values carrying a code and a
 * message.
 */
#include "executor/arrow/import_mapping.h"

#include <array>
#include <cmath>

#include "columnar/number_text.h"
#include "columnar/temporal_text.h"
#include "columnar/uuid_text.h"
#include "core/base64.h"
#include "core/json/json_parser.h"
#include "core/json/quick_text_reader.h"
#include "executor/error/error_codes.h"

namespace morvex::executor::arrow {

namespace {

using columnar::TypeId;
using types::arrow::ArrowImportTarget;

// Tried in this order, whatever the order of the columns: a file with `id` first and `key` second
// is keyed by `key`.
constexpr std::array<std::string_view, 3> kKeyDefaults = {"key", "_id", "id"};
constexpr std::array<std::string_view, 4> kDocumentDefaults = {"document", "value", "doc", "body"};
constexpr std::array<std::string_view, 4> kEmbeddingDefaults = {"embedding", "vector", "embeddings", "emb"};
// Names kept out of the extras for every target. The list does not stop such a column from being
// the key or the value when a caller names it.
constexpr std::array<std::string_view, 4> kNeverExtras = {"version", "timestamp", "key_encoding", "value_encoding"};

std::optional<size_t> position_of(const columnar::Schema& schema, std::string_view name) {
  int at = schema.index_of(name);
  return at < 0 ? std::nullopt : std::optional<size_t>(static_cast<size_t>(at));
}

// The order of `names` sets the priority, not the order of the schema; no match gives an empty
// optional.
template <size_t N>
std::optional<size_t> first_present(const columnar::Schema& schema, const std::array<std::string_view, N>& names) {
  for (auto name : names) {
    if (auto at = position_of(schema, name)) return at;
  }
  return std::nullopt;
}

// Fills `extra_indices` and `extra_names` in step, in schema order, so entry i of both describes
// the same column. For columns `key`, `value`, `version`, `color` with `used` {0, 1}, the result
// is {3} and {"color"}. Columns in `used` are matched by position, so a second column with the
// key's name still becomes an extra.
void collect_extras(const columnar::Schema& schema, const std::vector<size_t>& used, ImportMapping& mapping) {
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    if (std::find(used.begin(), used.end(), i) != used.end()) continue;
    const std::string& name = schema.fields[i].name;
    if (std::find(kNeverExtras.begin(), kNeverExtras.end(), name) != kNeverExtras.end()) continue;
    mapping.extra_indices.push_back(i);
    mapping.extra_names.push_back(name);
  }
}

ArrowResult status(std::string_view code, std::string message) { return error::render_status(code, std::move(message)); }

// Places the decimal point by working on the digits as text, so no precision is lost: 12345 at
// scale 2 gives "123.45", and -5 at scale 2 gives "-0.05".
void append_decimal(std::string& out, int64_t unscaled, int32_t scale) {
  // The smallest int64 has no positive counterpart, so negating it directly would overflow. Adding
  // 1 first and giving it back after the cast avoids that: -5 becomes -4, then 4, then 5.
  const uint64_t magnitude =
      unscaled < 0 ? static_cast<uint64_t>(-(unscaled + 1)) + 1 : static_cast<uint64_t>(unscaled);
  std::string digits = std::to_string(magnitude);
  if (unscaled < 0) out += '-';
  if (scale <= 0) {
    out += digits;
    return;
  }
  size_t places = static_cast<size_t>(scale);
  // Pads so that at least one digit stays before the point: "5" with 2 places gets two zeros and
  // becomes "005", which splits into "0" and "05".
  if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
  out += digits.substr(0, digits.size() - places) + "." + digits.substr(digits.size() - places);
}

void append_display(std::string& out, const columnar::Array& array, size_t row);

// Appends to `out` without clearing it, which lets nested values build one string through
// recursion. A null adds nothing at all, so a list of 1, null and 3 shows as "[1, , 3]" and a null
// top-level cell as empty text.
void append_display(std::string& out, const columnar::Array& array, size_t row) {
  if (array.is_null(row)) return;
  const auto& type = array.type();
  switch (type.id) {
    case TypeId::boolean: out += array.boolean_at(row) ? "true" : "false"; return;
    case TypeId::int32:
    case TypeId::int64: out += std::to_string(array.int_at(row)); return;
    case TypeId::uint32:
    case TypeId::uint64: out += std::to_string(array.uint_at(row)); return;
    case TypeId::float32: columnar::append_float32_text(out, array.float32_at(row)); return;
    case TypeId::float64: columnar::append_float_text(out, array.float64_at(row)); return;
    // Raw bytes, without quotes, escapes or a UTF-8 check. Inside a list the display is therefore
    // ambiguous: the one item "a, b" looks the same as the two items "a" and "b".
    case TypeId::utf8: out += array.bytes_at(row); return;
    case TypeId::binary: {
      static constexpr char kHex[] = "0123456789abcdef";
      // The loop variable must be unsigned: with a signed char, a byte of 0x80 or more would shift
      // to a negative index into `kHex`. The bytes 0x0f 0xa0 give "0fa0".
      for (unsigned char c : array.bytes_at(row)) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
      return;
    }
    case TypeId::date32: columnar::append_date_text(out, array.int_at(row)); return;
    case TypeId::timestamp:
      columnar::append_timestamp_text(out, array.int_at(row), type.unit, !type.timezone.empty());
      return;
    case TypeId::time: columnar::append_time_text(out, array.int_at(row), type.unit, !type.timezone.empty()); return;
    case TypeId::duration: columnar::append_duration_text(out, array.int_at(row), type.unit); return;
    case TypeId::interval: columnar::append_interval_text(out, array.bytes_at(row)); return;
    case TypeId::uuid: columnar::append_uuid_text(out, array.bytes_at(row)); return;
    case TypeId::decimal: append_decimal(out, array.int_at(row), type.scale); return;
    case TypeId::list:
    case TypeId::fixed_size_list: {
      out += '[';
      // A list row is a half-open range within one child array shared by all rows, so the child is
      // indexed by `i`, not by `row`. Struct children, below, are indexed by the same `row` as the
      // parent.
      auto [first, end] = array.list_range(row);
      for (size_t i = first; i < end; ++i) {
        if (i > first) out += ", ";
        append_display(out, array.child(0), i);
      }
      out += ']';
      return;
    }
    case TypeId::structure: {
      out += '{';
      for (size_t c = 0; c < array.child_count(); ++c) {
        if (c > 0) out += ", ";
        out += type.children[c].name + ": ";
        append_display(out, array.child(c), row);
      }
      out += '}';
      return;
    }
    case TypeId::null: return;
  }
}

}  // namespace

// A JSON document holds UTF-8 text only (its reader refuses anything else),
// while a CSV or Parquet text column holds whatever bytes its file has. Text
// bound for JSON is checked here, so the refusal names the cell.
Result<void, ArrowResult> check_json_text(std::string_view text, std::string_view what) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* at = begin; at != end;) {
    // ASCII bytes pass one at a time; a byte of 0x80 or more must start a whole sequence, which is
    // then skipped in one step. Empty text never enters the loop and is accepted.
    if (static_cast<unsigned char>(*at) < 0x80) {
      ++at;
      continue;
    }
    const size_t size = core::json::quick::quick_utf8_sequence_size(at, end);
    if (size == 0) {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(*at);
      // Only the first bad byte is reported, in hex and with its offset from 0, so the message
      // itself stays readable text. The bytes 'a', 0xff, 'b' give "byte 0xff at offset 1".
      return std::unexpected(status(executor_codes::kInvalidArgumentArrowEncoding,
                                    std::string(what) + " is not valid UTF-8 (byte 0x" + kHex[byte >> 4] +
                                        kHex[byte & 15] + " at offset " + std::to_string(at - begin) +
                                        "), and JSON holds UTF-8 text only"));
    }
    at += size;
  }
  return {};
}


std::string format_columns(const std::vector<columnar::Field>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += fields[i].name + " (" + columnar::to_string(*fields[i].type) + ")";
  }
  return out;
}

// Settles the key first, then the encoding columns, then the value and extras by target. A column
// named by the caller must exist: a missing one is refused and the default names are not tried in
// its place.
Result<ImportMapping, ArrowResult> resolve_mapping(const columnar::Schema& schema, ArrowImportTarget target,
                                                   const std::optional<std::string>& key_column,
                                                   const std::optional<std::string>& value_column) {
  const std::string columns = format_columns(schema.fields);
  ImportMapping mapping;
  if (key_column) {
    auto at = position_of(schema, *key_column);
    if (!at) {
      return std::unexpected(status(executor_codes::kInvalidArgumentArrowKeyColumn,
                                    "key column '" + *key_column + "' not found; available columns: " + columns));
    }
    mapping.key_index = *at;
  } else {
    auto at = first_present(schema, kKeyDefaults);
    if (!at) {
      return std::unexpected(
          status(executor_codes::kInvalidArgumentArrowKeyColumn, "no key column found; available columns: " + columns));
    }
    mapping.key_index = *at;
  }
  // A list or struct cell has a display but no text of its own to be a key
  // by: such a column is refused whole, not row by row.
  if (const columnar::Field& field = schema.fields[mapping.key_index]; field.type->is_nested()) {
    return std::unexpected(status(executor_codes::kInvalidArgumentArrowKeyColumn,
                                  "key column '" + field.name + "' has type " + columnar::to_string(*field.type) +
                                      ", which has no text form to be a key; available columns: " + columns));
  }
  // Both are optional and looked up by these fixed names for every target; without the first,
  // `key_bytes` reads keys with no encoding given.
  mapping.key_encoding_index = position_of(schema, "key_encoding");
  mapping.value_encoding_index = position_of(schema, "value_encoding");
  const size_t key = mapping.key_index;
  switch (target) {
    // A kv mapping that succeeds has either a `value_index` or at least one extra column. The
    // value is sought in turn as the named column or `value`, as the only other column of a
    // two-column file, and last as the set of all remaining columns.
    case ArrowImportTarget::kv: {
      std::optional<size_t> value;
      if (value_column) {
        value = position_of(schema, *value_column);
        if (!value) {
          return std::unexpected(
              status(executor_codes::kInvalidArgumentArrowValueColumn,
                     "value column '" + *value_column + "' not found; available columns: " + columns));
        }
      } else {
        value = position_of(schema, "value");
      }
      // Lets a file with columns `id` and `payload` work without naming the value: key 0 makes
      // column 1 the value. With `key` and `key_encoding` the other column is no value, so the
      // case falls through and ends in the refusal for having no extras.
      if (!value && schema.fields.size() == 2) {
        size_t other = key == 0 ? 1 : 0;
        const std::string& name = schema.fields[other].name;
        if (name != "key_encoding" && name != "value_encoding") {
          mapping.value_index = other;
          return mapping;
        }
      }
      if (value) {
        mapping.value_index = value;
        // Columns beside the value are still recorded as extras, even though the value column is
        // already settled.
        collect_extras(schema, {key, *value}, mapping);
        return mapping;
      }
      std::vector<size_t> used{key};
      if (mapping.key_encoding_index) used.push_back(*mapping.key_encoding_index);
      if (mapping.value_encoding_index) used.push_back(*mapping.value_encoding_index);
      collect_extras(schema, used, mapping);
      if (mapping.extra_indices.empty()) {
        return std::unexpected(status(executor_codes::kInvalidArgumentArrowValueColumn,
                                      "no value column found; provide a `value` column, pass --value-column, or "
                                      "include value columns. available columns: " +
                                          columns));
      }
      return mapping;
    }
    case ArrowImportTarget::json: {
      // Unlike the other targets, json may go without a value column: `value_index` then stays
      // empty and every usable column but the key becomes an extra. A file with nothing but a key
      // column also resolves, with no extras.
      std::optional<size_t> document;
      if (value_column) {
        document = position_of(schema, *value_column);
        if (!document) {
          return std::unexpected(
              status(executor_codes::kInvalidArgumentArrowValueColumn,
                     "document column '" + *value_column + "' not found; available columns: " + columns));
        }
      } else {
        document = first_present(schema, kDocumentDefaults);
      }
      mapping.value_index = document;
      collect_extras(schema, document ? std::vector<size_t>{key, *document} : std::vector<size_t>{key}, mapping);
      return mapping;
    }
    case ArrowImportTarget::vector: {
      std::optional<size_t> embedding;
      if (value_column) {
        embedding = position_of(schema, *value_column);
        if (!embedding) {
          return std::unexpected(
              status(executor_codes::kInvalidArgumentArrowValueColumn,
                     "embedding column '" + *value_column + "' not found; available columns: " + columns));
        }
      } else {
        embedding = first_present(schema, kEmbeddingDefaults);
        if (!embedding) {
          return std::unexpected(status(executor_codes::kInvalidArgumentArrowValueColumn,
                                        "no embedding column found; available columns: " + columns));
        }
      }
      const columnar::Field& field = schema.fields[*embedding];
      const auto& type = *field.type;
      // The check is on the schema, so a list of integers is refused here as a whole column,
      // before any row is read. `children[0]` is the item type of both list kinds.
      if (type.id == TypeId::list || type.id == TypeId::fixed_size_list) {
        const auto& item = *type.children[0].type;
        if (!item.is_floating()) {
          return std::unexpected(status(executor_codes::kInvalidArgumentArrowEmbeddingType,
                                        "embedding column '" + field.name + "' has inner type " +
                                            columnar::to_string(item) + "; expected Float32 or Float64"));
        }
      } else {
        return std::unexpected(status(
            executor_codes::kInvalidArgumentArrowEmbeddingType,
            "embedding column '" + field.name + "' has type " + columnar::to_string(type) + "; expected a float list"));
      }
      mapping.value_index = embedding;
      collect_extras(schema, {key, *embedding}, mapping);
      // Walks backwards because `erase` shifts the later entries down, which would make a forward
      // walk skip one. With extras `color`, `metadata`, `vector_revision`, the steps are i = 2
      // erased, i = 1 recorded as `metadata_index` and erased, i = 0 kept. If `metadata` occurs
      // twice, the first column in the schema wins, being visited last.
      for (size_t i = mapping.extra_indices.size(); i-- > 0;) {
        const std::string& name = mapping.extra_names[i];
        if (name == "metadata") mapping.metadata_index = mapping.extra_indices[i];
        if (name == "metadata" || name == "vector_revision") {
          // Both vectors must lose the same entry, or names and positions would no longer match.
          mapping.extra_indices.erase(mapping.extra_indices.begin() + static_cast<ptrdiff_t>(i));
          mapping.extra_names.erase(mapping.extra_names.begin() + static_cast<ptrdiff_t>(i));
        }
      }
      return mapping;
    }
    // Neither target has a key and value mapping, so both leave the switch for the internal error
    // below.
    case ArrowImportTarget::graph:
    case ArrowImportTarget::event:
      break;
  }
  return std::unexpected(
      status(executor_codes::kInternalArrow, "graph Arrow import does not use single-column mapping"));
}

// Normalises the cell so that `cell_to_bytes` can compare names exactly: " Base64 " becomes
// "base64". A missing column, a null cell and a blank cell all give an empty optional, which is
// then treated like "utf8".
std::optional<std::string> encoding_at(const columnar::RecordBatch& batch, std::optional<size_t> column, size_t row) {
  if (!column) return std::nullopt;
  auto text = cell_to_string(batch.column(*column), row);
  if (!text) return std::nullopt;
  std::string_view view = *text;
  while (!view.empty() && std::isspace(static_cast<unsigned char>(view.front()))) view.remove_prefix(1);
  while (!view.empty() && std::isspace(static_cast<unsigned char>(view.back()))) view.remove_suffix(1);
  if (view.empty()) return std::nullopt;
  std::string lower(view);
  for (char& c : lower) {
    // Only A to Z are lowered, independent of the locale; other bytes stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Has three outcomes: an error, an empty optional for a null key, and the key's bytes.
// `import_per_batch` skips a row on the second, while a zero-length text key counts as a key and
// is passed on.
Result<std::optional<std::vector<uint8_t>>, ArrowResult> key_bytes(const columnar::RecordBatch& batch,
                                                                   const ImportMapping& mapping, size_t row) {
  const auto& column = batch.column(mapping.key_index);
  // Must come before the conversion, since `cell_to_bytes` turns a null into empty bytes and the
  // two cases could no longer be told apart.
  if (column.is_null(row)) return std::optional<std::vector<uint8_t>>();
  MORVEX_ASSIGN_OR_RETURN(auto bytes, cell_to_bytes(column, row, encoding_at(batch, mapping.key_encoding_index, row)));
  return std::optional<std::vector<uint8_t>>(std::move(bytes));
}

// Expects `encoding` already trimmed and in lower case, as `encoding_at` returns it; "UTF8" would
// be refused as unsupported.
Result<std::vector<uint8_t>, ArrowResult> cell_to_bytes(const columnar::Array& array, size_t row,
                                                        const std::optional<std::string>& encoding) {
  if (array.is_null(row)) return std::vector<uint8_t>();
  if (!encoding || *encoding == "utf8") {
    // Bytes stay bytes: a text cell's bytes are taken as the file holds them.
    if (array.type().id == TypeId::binary || array.type().id == TypeId::utf8) {
      auto bytes = array.bytes_at(row);
      return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    // Other types are stored as their display text: the integer 42 becomes the two bytes of "42",
    // not a binary number.
    MORVEX_ASSIGN_OR_RETURN(std::string text, cell_to_string(array, row));
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  if (*encoding == "base64") {
    MORVEX_ASSIGN_OR_RETURN(std::string text, cell_to_string(array, row));
    // The text "aGk=" yields the two bytes of "hi"; text that does not decode is refused, never
    // stored as it stands.
    auto decoded = core::base64_decode(text);
    if (!decoded) {
      return std::unexpected(status(executor_codes::kInvalidArgumentArrowBase64,
                                    "failed to decode base64 Arrow cell: " + decoded.error()));
    }
    return std::move(*decoded);
  }
  return std::unexpected(status(executor_codes::kInvalidArgumentArrowEncoding,
                                "unsupported cell encoding '" + *encoding + "'; expected 'utf8' or 'base64'"));
}

// `append_display` has no failure path, so this returns text for every cell; a null gives the
// empty string, the same as an empty text cell.
Result<std::string, ArrowResult> cell_to_string(const columnar::Array& array, size_t row) {
  std::string out;
  append_display(out, array, row);
  return out;
}

void append_cell_text(std::string& out, const columnar::Array& array, size_t row) { append_display(out, array, row); }

// A uuid column counts as text because its display form is used as its text, so the graph import
// also accepts uuid ids.
bool is_text_column(const columnar::DataType& type) { return type.id == TypeId::utf8 || type.id == TypeId::uuid; }

// Callers rule out a null first, as the graph readers do: the utf8 branch reads the bytes without
// looking at the null flag.
std::string text_cell(const columnar::Array& array, size_t row) {
  if (array.type().id == TypeId::utf8) return std::string(array.bytes_at(row));
  std::string out;
  append_display(out, array, row);
  return out;
}

Result<nlohmann::json, ArrowResult> finite_float_to_json(double value) {
  if (std::isnan(value) || std::isinf(value)) {
    // NaN has to be tested before the sign: `NaN > 0` is false, so it would otherwise be shown as
    // "-inf".
    std::string shown = std::isnan(value) ? "NaN" : value > 0 ? "inf" : "-inf";
    return std::unexpected(
        status(executor_codes::kInvalidArgumentArrowNonFiniteFloat,
               "a float column holds a non-finite value (" + shown + ") that JSON cannot represent"));
  }
  return nlohmann::json(value);
}

// Recursive for lists and structs, and a refusal in any nested item refuses the whole cell. A null
// at any depth becomes JSON null, so it keeps its place in a list, unlike in the display text.
Result<nlohmann::json, ArrowResult> cell_to_json(const columnar::Array& array, size_t row) {
  if (array.is_null(row)) return nlohmann::json(nullptr);
  const auto& type = array.type();
  switch (type.id) {
    case TypeId::null: return nlohmann::json(nullptr);
    case TypeId::boolean: return nlohmann::json(array.boolean_at(row));
    case TypeId::int32:
    case TypeId::int64: return nlohmann::json(array.int_at(row));
    case TypeId::uint32:
    case TypeId::uint64: return nlohmann::json(array.uint_at(row));
    // Widening to double is exact but shows the float's real value: a float32 of 0.1 comes out as
    // about 0.10000000149.
    case TypeId::float32: return finite_float_to_json(static_cast<double>(array.float32_at(row)));
    case TypeId::float64: return finite_float_to_json(array.float64_at(row));
    case TypeId::binary: {
      auto bytes = array.bytes_at(row);
      std::string text;
      // In JSON a binary cell is base64 text, whereas its display form is hex.
      core::base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), text);
      return nlohmann::json(std::move(text));
    }
    case TypeId::list:
    case TypeId::fixed_size_list: {
      nlohmann::json items = nlohmann::json::array();
      auto [first, end] = array.list_range(row);
      for (size_t i = first; i < end; ++i) {
        MORVEX_ASSIGN_OR_RETURN(auto item, cell_to_json(array.child(0), i));
        items.push_back(std::move(item));
      }
      return items;
    }
    case TypeId::utf8: {
      std::string_view text = array.bytes_at(row);
      MORVEX_TRY(check_json_text(text, "a text cell"));
      return nlohmann::json(std::string(text));
    }
    case TypeId::structure: {
      nlohmann::json object = nlohmann::json::object();
      for (size_t c = 0; c < array.child_count(); ++c) {
        MORVEX_TRY(check_json_text(type.children[c].name, "a struct member name"));
        MORVEX_ASSIGN_OR_RETURN(auto member, cell_to_json(array.child(c), row));
        // Assignment by name means that of two members with the same name the later one remains.
        object[type.children[c].name] = std::move(member);
      }
      return object;
    }
    // Dates, times, intervals, uuids and decimals become JSON strings of their display text. A
    // decimal of 123.45 is thus the string "123.45", which keeps its digits exact.
    default: {
      MORVEX_ASSIGN_OR_RETURN(std::string text, cell_to_string(array, row));
      return nlohmann::json(std::move(text));
    }
  }
}

// Differs from `cell_to_json` only for a text cell, which is parsed as JSON first: `{"a":1}`
// becomes an object and `42` a number. Text that does not parse, such as `hello`, is no error and
// becomes a JSON string. Text nested in a list or struct is not parsed.
Result<nlohmann::json, ArrowResult> cell_to_json_document(const columnar::Array& array, size_t row) {
  if (array.is_null(row)) return nlohmann::json(nullptr);
  if (array.type().id == TypeId::utf8) {
    std::string_view text = array.bytes_at(row);
    // Has to run before the parse, because a failed parse falls back to a string and would
    // otherwise let invalid bytes into the JSON value.
    MORVEX_TRY(check_json_text(text, "a text cell"));
    auto parsed = core::json::parse_value_tree(text);
    if (parsed) return std::move(*parsed);
    return nlohmann::json(std::string(text));
  }
  return cell_to_json(array, row);
}

// `extra_indices` and `extra_names` must have equal length and matching order, as `collect_extras`
// builds them. A null cell stays in the object as a JSON null member, and no extras give an empty
// object.
Result<nlohmann::json, ArrowResult> row_to_json_object(const columnar::RecordBatch& batch, size_t row,
                                                       const std::vector<size_t>& extra_indices,
                                                       const std::vector<std::string>& extra_names) {
  nlohmann::json object = nlohmann::json::object();
  for (size_t i = 0; i < extra_indices.size(); ++i) {
    // The name is checked before the value, the same order in which `extras_refusal` looks for the
    // cell to report.
    MORVEX_TRY(check_json_text(extra_names[i], "a column name"));
    MORVEX_ASSIGN_OR_RETURN(auto value, cell_to_json(batch.column(extra_indices[i]), row));
    object[extra_names[i]] = std::move(value);
  }
  return object;
}

}  // namespace morvex::executor::arrow
