/*
 * Reads and writes the entries of JSON batch commands: a key and path, plus a value for entries
 * that set one. The field tables drive both directions, giving the names to the shared reader and
 * to the writers. The reader calls back with a field's position in its table, and the callback
 * stores the value in the matching member.
 */
#include "executor/types/json/batch_inputs.h"

#include <array>

#include "core/json/record_reader.h"

namespace morvex::executor::types::json {

namespace cj = core::json;

namespace {

// Positions matter: the callback and the writer below take 0 as key, 1 as path and 2 as value, so
// a reordered table needs both changed.
constexpr std::array<cj::FieldSpec, 3> kBatchInputsEntryFields{{{"key", true}, {"path", true}, {"value", true}}};
constexpr std::array<cj::FieldSpec, 2> kTargetFields{{{"key", true}, {"path", true}}};

// Shared by the get and delete entries, which differ here only in their type and the record name
// given to the reader.
template <class Entry>
Result<Entry, cj::JsonReadError> read_target(const cj::JsonContent& content, std::string_view name) {
  Entry entry;
  MORVEX_TRY(cj::read_record_fields(content, kTargetFields, name, cj::ContentSource::buffered,
                                    cj::RepeatedFields::refused, kTargetFields.size(),
                                    [&](size_t field, const cj::JsonContent* value) -> Result<void, cj::JsonReadError> {
                                      // A key or path that is not a string ends the read with an
                                      // error, and the partly filled entry is discarded.
                                      MORVEX_ASSIGN_OR_RETURN(auto text, cj::read_string(*value));
                                      (field == 0 ? entry.key : entry.path) = std::move(text);
                                      return {};
                                    }));
  return entry;
}

}  // namespace

Result<BatchJsonEntry, cj::JsonReadError> read_batch_json_entry(const cj::JsonContent& content) {
  BatchJsonEntry entry;
  MORVEX_TRY(cj::read_record_fields(content, kBatchInputsEntryFields, "BatchJsonEntry", cj::ContentSource::buffered,
                                    cj::RepeatedFields::refused, kBatchInputsEntryFields.size(),
                                    [&](size_t field, const cj::JsonContent* value) -> Result<void, cj::JsonReadError> {
                                      // The value is handled before the string read below, which
                                      // would otherwise refuse numbers, arrays and objects. It is
                                      // kept as JSON content, with no check of its type here.
                                      if (field == 2) {
                                        entry.value = *value;
                                        return {};
                                      }
                                      MORVEX_ASSIGN_OR_RETURN(auto text, cj::read_string(*value));
                                      (field == 0 ? entry.key : entry.path) = std::move(text);
                                      return {};
                                    }));
  return entry;
}

Result<BatchJsonGetEntry, cj::JsonReadError> read_batch_json_get_entry(const cj::JsonContent& content) {
  return read_target<BatchJsonGetEntry>(content, "BatchJsonGetEntry");
}

Result<BatchJsonDeleteEntry, cj::JsonReadError> read_batch_json_delete_entry(const cj::JsonContent& content) {
  return read_target<BatchJsonDeleteEntry>(content, "BatchJsonDeleteEntry");
}

// Writes the fields in table order: key "k", path "$.a" and value 1 give
// {"key":"k","path":"$.a","value":1}.
void BatchJsonEntry::serialize(cj::JsonWriter& writer) const {
  writer.begin_object();
  writer.key(kBatchInputsEntryFields[0].name);
  writer.string(key);
  writer.key(kBatchInputsEntryFields[1].name);
  writer.string(path);
  writer.key(kBatchInputsEntryFields[2].name);
  // Written as JSON content rather than as a string, so an object stays an object instead of
  // becoming quoted text.
  writer.content(value);
  writer.end_object();
}

// Takes its key names from the table read_target uses, so what is written here matches what that
// reader expects.
void BatchJsonTarget::serialize(cj::JsonWriter& writer) const {
  writer.begin_object();
  writer.key(kTargetFields[0].name);
  writer.string(key);
  writer.key(kTargetFields[1].name);
  writer.string(path);
  writer.end_object();
}

}  // namespace morvex::executor::types::json
