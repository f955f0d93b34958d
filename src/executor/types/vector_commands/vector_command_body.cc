/*
 * Converts single body fields between parsed JSON and the vector members, with one overload per
 * member type for reading and for writing. Readers pass the value to the vector_input functions
 * and return their errors unchanged. A null pointer stands for a field with no value: the number
 * list and the optional members accept it, while the other readers dereference it at once and need
 * a real value.
 */
#include "executor/types/vector_commands/vector_command_body.h"

#include "core/json/json_messages.h"
#include "executor/types/vector_input/vector_input_values.h"

namespace morvex::executor::types::vector_commands::vector_body {

namespace cj = core::json;
namespace vi = vector_input;

// A field left out gives the empty list, and clearing also drops whatever `out` held before. A
// given value, [] included, goes through the component reader, which decides whether it is a
// number list.
Status read_field(std::vector<double>& out, Value value) {
  if (value == nullptr) {
    out.clear();
    return {};
  }
  MORVEX_ASSIGN_OR_RETURN(out, vi::read_vector_components(*value));
  return {};
}

Status read_field(cj::JsonContent& out, Value value) {
  out = vi::hold_json_value(*value);
  return {};
}

// Resetting on null keeps "no value" apart from a held JSON value, and it clears anything already
// in `out`.
Status read_field(std::optional<cj::JsonContent>& out, Value value) {
  if (value == nullptr) {
    out.reset();
  } else {
    out = vi::hold_json_value(*value);
  }
  return {};
}

Status read_field(vi::VectorDistanceMetric& out, Value value) {
  MORVEX_ASSIGN_OR_RETURN(out, vi::read_vector_distance_metric(*value, cj::ContentSource::buffered));
  return {};
}

Status read_field(vi::VectorMetadataFilter& out, Value value) {
  MORVEX_ASSIGN_OR_RETURN(out, vi::read_vector_metadata_filter(*value));
  return {};
}

// Shares the element reader with the required filter above, so a present filter is judged by the
// same rules in both.
Status read_field(std::optional<vi::VectorMetadataFilter>& out, Value value) {
  return read_optional(out, value, vi::read_vector_metadata_filter);
}

// The kind is checked before `out` is touched, so a value that is not a sequence leaves the old
// list in place. After that, entries are appended in text order with repeats kept, and the first
// bad one ends the read: with three items and a fault in the second, the error returns while `out`
// holds just the first.
Status read_field(std::vector<vi::BatchVectorEntry>& out, Value value) {
  if (value->kind != cj::JsonContent::Kind::sequence)
    return std::unexpected(cj::JsonReadError(cj::invalid_type_message(cj::describe(*value), "a sequence")));
  out.clear();
  out.reserve(value->items.size());
  for (const cj::JsonContent& item : value->items) {
    MORVEX_ASSIGN_OR_RETURN(vi::BatchVectorEntry entry, vi::read_batch_vector_entry(item));
    out.push_back(std::move(entry));
  }
  return {};
}

// The key is written even for an empty list, which comes out as [] rather than being left out.
void write_field(cj::JsonWriter& writer, std::string_view key, const std::vector<double>& value) {
  writer.key(key);
  writer.begin_array();
  for (double component : value) writer.floating(component);
  writer.end_array();
}

void write_field(cj::JsonWriter& writer, std::string_view key, vi::VectorDistanceMetric value) {
  writer.key(key);
  vi::write_vector_distance_metric(writer, value);
}

void write_field(cj::JsonWriter& writer, std::string_view key, const vi::VectorMetadataFilter& value) {
  writer.key(key);
  value.serialize(writer);
}

// An absent filter writes neither key nor value. The dereference selects the plain filter overload
// above; passing the optional itself would call this function again.
void write_field(cj::JsonWriter& writer, std::string_view key, const std::optional<vi::VectorMetadataFilter>& value) {
  if (value) write_field(writer, key, *value);
}

void write_field(cj::JsonWriter& writer, std::string_view key, const std::vector<vi::BatchVectorEntry>& value) {
  writer.key(key);
  writer.begin_array();
  for (const vi::BatchVectorEntry& entry : value) entry.serialize(writer);
  writer.end_array();
}

}  // namespace morvex::executor::types::vector_commands::vector_body
