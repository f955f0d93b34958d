/*
 * Turns the extra columns of one record batch row into a JSON object, either as compact text
 * appended to a caller's string or as buffered content. The constructor settles repeated names,
 * sorts the members and prepares their key text, so the two row methods just walk the finished
 * list and look up cells by column index. Both first refuse invalid column names, then choose a
 * conversion by the column's type id and stop at the first refused cell. Their two switches must
 * stay in step, or text and content of the same row would differ.
 */
#include "executor/arrow/import_row_object.h"

#include <algorithm>

#include "core/json/json_writer.h"
#include "executor/arrow/import_mapping.h"

namespace morvex::executor::arrow {

namespace {

using columnar::TypeId;
namespace cj = core::json;

// Cells whose JSON value is a scalar the writer takes directly; the others
// (nested, bytes) are cell_to_json's.
bool nested_or_bytes(TypeId id) {
  return id == TypeId::list || id == TypeId::fixed_size_list || id == TypeId::structure || id == TypeId::binary;
}

// Cells whose text holds only digits, signs, separators, unit words and
// hexadecimal digits, nothing a JSON string escapes: written between their
// quotation marks where they are made.
bool plain_text_cell(TypeId id) {
  // A type belongs here only if its text can never hold a quotation mark, a backslash or a control
  // character, because write_text copies it unescaped. A type in neither this list nor the one
  // above goes through cell_to_string and is escaped.
  return id == TypeId::date32 || id == TypeId::timestamp || id == TypeId::time || id == TypeId::duration ||
         id == TypeId::interval || id == TypeId::uuid;
}

}  // namespace

// The two vectors run in parallel, so extra_names needs a name for each index. A constructor
// cannot return a Result, so a bad name is kept as a flag and reported by the row methods.
ImportRowObject::ImportRowObject(const std::vector<size_t>& extra_indices, const std::vector<std::string>& extra_names)
    : names_are_utf8_(std::all_of(extra_names.begin(), extra_names.end(), [](const std::string& name) {
        return check_json_text(name, "a column name").has_value();
      })) {
  // An object keeps one member per name, the last assigned, in name order.
  for (size_t i = 0; i < extra_indices.size(); ++i) {
    // Names a, b, a over columns 1, 2, 3 leave two members: a reading column 3 and b reading
    // column 2.
    auto same = std::find_if(members_.begin(), members_.end(),
                             [&](const Member& member) { return member.name == extra_names[i]; });
    if (same != members_.end()) {
      same->column = extra_indices[i];
      continue;
    }
    Member member{extra_indices[i], extra_names[i], {}};
    cj::append_json_string(member.key_text, member.name);
    member.key_text += ':';
    members_.push_back(std::move(member));
  }
  // Names are unique by now, so the order is fully determined although std::sort is not stable.
  // Bytes compare as unsigned: "B" comes before "a", and both before any non-ASCII name.
  std::sort(members_.begin(), members_.end(), [](const Member& a, const Member& b) { return a.name < b.name; });
}

Result<void, error::ExecutorError> ImportRowObject::write_text(const columnar::RecordBatch& batch, size_t row,
                                                               std::string& out) const {
  if (!names_are_utf8_) return check_names();
  out += '{';
  for (size_t m = 0; m < members_.size(); ++m) {
    if (m > 0) out += ',';
    out += members_[m].key_text;
    const columnar::Array& array = batch.column(members_[m].column);
    cj::JsonWriter writer(out);
    // Tested before the type switch, so the typed accessors are not called for a null cell. The
    // member stays in the object with the value null.
    if (array.is_null(row)) {
      writer.null();
      continue;
    }
    switch (array.type().id) {
      case TypeId::null: writer.null(); break;
      case TypeId::boolean: writer.boolean(array.boolean_at(row)); break;
      case TypeId::int32:
      case TypeId::int64: writer.signed_integer(array.int_at(row)); break;
      case TypeId::uint32:
      case TypeId::uint64: writer.unsigned_integer(array.uint_at(row)); break;
      case TypeId::float32:
      case TypeId::float64: {
        const double value =
            array.type().id == TypeId::float32 ? static_cast<double>(array.float32_at(row)) : array.float64_at(row);
        // Called for its refusal alone, the JSON value it returns is dropped: JSON has no notation
        // for NaN or infinity.
        MORVEX_TRY(finite_float_to_json(value));
        writer.floating(value);
        break;
      }
      case TypeId::utf8:
        MORVEX_TRY(check_json_text(array.bytes_at(row), "a text cell"));
        writer.string(array.bytes_at(row));
        break;
      default: {
        if (nested_or_bytes(array.type().id)) {
          MORVEX_ASSIGN_OR_RETURN(auto value, cell_to_json(array, row));
          writer.value_tree(value);
        } else if (plain_text_cell(array.type().id)) {
          out += '"';
          append_cell_text(out, array, row);
          out += '"';
        } else {
          MORVEX_ASSIGN_OR_RETURN(std::string text, cell_to_string(array, row));
          writer.string(text);
        }
      }
    }
  }
  out += '}';
  return {};
}

Result<cj::JsonContent, error::ExecutorError> ImportRowObject::content(const columnar::RecordBatch& batch,
                                                                       size_t row) const {
  // Taking error() needs a failed result. It is one here, since removing repeats drops no distinct
  // name and check_names therefore meets the name that cleared the flag.
  if (!names_are_utf8_) return std::unexpected(check_names().error());
  std::vector<cj::JsonEntry> entries;
  entries.reserve(members_.size());
  for (const Member& member : members_) {
    const columnar::Array& array = batch.column(member.column);
    // A null cell, or a column of type null, leaves this default-constructed value in place.
    cj::JsonContent value;
    if (!array.is_null(row)) {
      switch (array.type().id) {
        case TypeId::null: break;
        case TypeId::boolean: value = cj::JsonContent::boolean(array.boolean_at(row)); break;
        case TypeId::int32:
        case TypeId::int64: {
          const int64_t v = array.int_at(row);
          // Non-negative values are stored as unsigned, so 5 has the same kind from an int64 and a
          // uint64 column; -5 stays signed.
          value = v >= 0 ? cj::JsonContent::unsigned_integer(static_cast<uint64_t>(v)) : cj::JsonContent::signed_integer(v);
          break;
        }
        case TypeId::uint32:
        case TypeId::uint64: value = cj::JsonContent::unsigned_integer(array.uint_at(row)); break;
        case TypeId::float32:
        case TypeId::float64: {
          const double v =
              array.type().id == TypeId::float32 ? static_cast<double>(array.float32_at(row)) : array.float64_at(row);
          MORVEX_TRY(finite_float_to_json(v));
          value = cj::JsonContent::floating(v);
          break;
        }
        case TypeId::utf8:
          MORVEX_TRY(check_json_text(array.bytes_at(row), "a text cell"));
          value = cj::JsonContent::string(std::string(array.bytes_at(row)));
          break;
        default: {
          if (nested_or_bytes(array.type().id)) {
            MORVEX_ASSIGN_OR_RETURN(auto tree, cell_to_json(array, row));
            value = cj::from_value_tree(tree);
          } else {
            // No shortcut for plain text here: the string is stored as a value, not as JSON text,
            // so there are no quotation marks to write.
            MORVEX_ASSIGN_OR_RETURN(std::string text, cell_to_string(array, row));
            value = cj::JsonContent::string(std::move(text));
          }
        }
      }
    }
    entries.push_back(cj::JsonEntry{member.name, std::move(value)});
  }
  return cj::JsonContent::map(std::move(entries));
}

Result<void, error::ExecutorError> ImportRowObject::check_names() const {
  for (const Member& member : members_) MORVEX_TRY(check_json_text(member.name, "a column name"));
  return {};
}

}  // namespace morvex::executor::arrow
