/*
 * Checks the shape of a parsed record, then leaves the fields to the shared reader. A short array
 * or a refused unknown key is therefore reported before that reader runs.
 */
#include "executor/ipc/ipc_record_reader.h"

#include <string>
#include <vector>

#include "core/json/json_messages.h"

namespace morvex::executor::ipc {

namespace json = core::json;

Result<void, json::JsonReadError> read_ipc_record(const json::JsonContent& value,
                                                  std::span<const json::FieldSpec> fields,
                                                  std::string_view struct_name, UnknownKeys unknown_keys,
                                                  const json::FieldRead& read) {
  if (value.kind == json::JsonContent::Kind::sequence) {
    // Starts at the first position the array lacks and passes over optional fields: with one item
    // and three fields, of which only the last is required, the error names index 2.
    for (size_t i = value.items.size(); i < fields.size(); ++i) {
      if (!fields[i].required) continue;
      const std::string expected = "struct " + std::string(struct_name) + " with " + std::to_string(fields.size()) +
                                   (fields.size() == 1 ? " element" : " elements");
      return std::unexpected(json::JsonReadError(json::invalid_length_message(i, expected)));
    }
  } else if (value.kind == json::JsonContent::Kind::map && unknown_keys == UnknownKeys::refused) {
    std::vector<std::string_view> names;
    for (const auto& field : fields) names.push_back(field.name);
    for (const auto& entry : value.entries) {
      bool known = false;
      for (const auto name : names) known = known || name == entry.key;
      // The first unknown key in entry order ends the read.
      if (!known) return std::unexpected(json::JsonReadError(json::unknown_field_message(entry.key, names)));
    }
  }
  return json::read_record_fields(value, fields, struct_name, json::ContentSource::buffered,
                                  json::RepeatedFields::refused, 0, read);
}

// Makes no comparison itself, only the text: "hello", 70 and 64 give "a hello frame of 70 bytes
// exceeds the 64 bytes one may hold".
std::string oversized_frame_message(std::string_view record, size_t size, size_t most) {
  return "a " + std::string(record) + " frame of " + std::to_string(size) + " bytes exceeds the " +
         std::to_string(most) + " bytes one may hold";
}

}  // namespace morvex::executor::ipc
