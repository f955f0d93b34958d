// Helpers the hand-written result records of the graph and vector families
// share: placing a nested record with whichever writer is in use, and
// reading a record whose array form may be too long.
// In array form every field has its element, optional ones included (null
// stands for absent), so a short array is refused with the number of
// elements it has; a too-long array has its declared fields read first and
// only then is the surplus refused, so an element's own error wins there.
//
// API:
//   ResultWriter<W>                          the compact text writer or the value-tree writer
//   write_nested(writer, record)             record.serialize(text) or record.to_value_tree()
//   write_optional_nested(writer, optional)  the same, null when absent
//   tree_of(record)                          the value tree of a record that writes itself by write_json
//   read_record_list<Item>(value, source)    a sequence of records, each read by Item::deserialize
//   read_result_values(value, fields, struct_name, source, read[, array_optional])
//                                            each value handed to read(field, value or nullptr)
//                                            the moment its key or place is met, so the first
//                                            badly typed value (in member order, or by position)
//                                            is reported before a missing field or a short array;
//                                            array_optional: bit i set when field i may be
//                                            missing from an array (then absent);
//                                            repeats: what a field given twice does (object form)
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_messages.h"
#include "core/json/json_read_error.h"
#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"

namespace morvex::executor::types::common {

template <class W>
concept ResultWriter = std::same_as<W, core::json::JsonWriter> || std::same_as<W, core::json::JsonTreeWriter>;

template <ResultWriter W, class R>
void write_nested(W& writer, const R& record) {
  if constexpr (std::same_as<W, core::json::JsonWriter>) {
    record.serialize(writer);
  } else {
    writer.value_tree(record.to_value_tree());
  }
}

template <ResultWriter W, class R>
void write_optional_nested(W& writer, const std::optional<R>& record) {
  if (record) {
    write_nested(writer, *record);
  } else {
    writer.null();
  }
}

// The writer type is a parameter only so that this header needs no more than
// the forward declaration of the tree type.
template <class Record, class TreeWriter = core::json::JsonTreeWriter>
auto tree_of(const Record& record) {
  TreeWriter writer;
  record.write_json(writer);
  return writer.take();
}

template <class Item>
Result<std::vector<Item>, core::json::JsonReadError> read_record_list(const core::json::JsonContent& value,
                                                                      core::json::ContentSource source) {
  namespace json = core::json;
  if (value.kind != json::JsonContent::Kind::sequence)
    return std::unexpected(json::JsonReadError(json::invalid_type_message(json::describe(value), "a sequence")));
  std::vector<Item> items;
  items.reserve(value.items.size());
  for (const auto& element : value.items) {
    MORVEX_ASSIGN_OR_RETURN(Item item, Item::deserialize(element, source));
    items.push_back(std::move(item));
  }
  return items;
}

// "N elements in sequence" (buffered content) or "fewer elements in array"
// (a value tree): what a too-long array form of an N-field record expects.
inline std::string surplus_expectation(size_t field_count, core::json::ContentSource source) {
  if (source == core::json::ContentSource::value_tree) return "fewer elements in array";
  return std::to_string(field_count) + (field_count == 1 ? " element in sequence" : " elements in sequence");
}

inline Result<void, core::json::JsonReadError> read_result_values(const core::json::JsonContent& value,
                                                                  std::span<const core::json::FieldSpec> fields,
                                                                  std::string_view struct_name,
                                                                  core::json::ContentSource source,
                                                                  const core::json::FieldRead& read,
                                                                  uint32_t array_optional = 0,
                                                                  core::json::RepeatedFields repeats =
                                                                      core::json::RepeatedFields::keep_later) {
  namespace json = core::json;
  if (value.kind != json::JsonContent::Kind::sequence)
    return json::read_record_fields(value, fields, struct_name, source, repeats, 0, read);
  const auto& items = value.items;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i < items.size()) {
      MORVEX_TRY(read(i, !fields[i].required && items[i].is_null() ? nullptr : &items[i]));
    } else if ((array_optional >> i) & 1u) {
      MORVEX_TRY(read(i, nullptr));
    } else {
      return std::unexpected(json::JsonReadError(json::invalid_length_message(
          i, "struct " + std::string(struct_name) + " with " + std::to_string(fields.size()) +
                 (fields.size() == 1 ? " element" : " elements"))));
    }
  }
  if (items.size() > fields.size())
    return std::unexpected(json::JsonReadError(
        json::invalid_length_message(items.size(), surplus_expectation(fields.size(), source))));
  return {};
}

}  // namespace morvex::executor::types::common
