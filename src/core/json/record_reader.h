// Reading records field by field from buffered content, with the standard
// messages. Two binders place a record's members (object form, by key) or
// elements (array form, by position) onto its declared fields:
//   - command bodies are strict: unknown keys, repeated fields and surplus
//     elements are refused;
//   - result records are lenient: unknown keys are skipped, a repeated key
//     keeps its later value (a value tree holds one value per key);
//   - stored records are result records that refuse a repeated field
//     (RepeatedFields::refused), since a row we wrote never holds one.
// Both report the first missing required field in declaration order and give
// an optional field that is missing or null no value (nullptr); a field with
// a default (FieldSpec::null_is_value) gets nullptr only when missing.
//
// API:
//   FieldSpec{name, required, alias}             one declared field
//   bind_command_fields(body, fields, record)    body: map or sequence of a command
//                                                (record: "KvPut" -> "struct variant Command::KvPut")
//   bind_record_fields(value, fields, name, src[, repeats])
//                                                name: "CommitReceipt" -> "struct CommitReceipt"
//   read_u64 / read_u32 / read_u8 / read_i64 / read_f64 / read_bool / read_string
//   read_unit_variant(value, names, src)         index of a unit enumeration value
//   read_command_fields(body, fields, record, read)
//   read_record_fields(value, fields, name, src, repeats, min_elements, read)
//                                                the same rules, each value handed to `read`
//                                                the moment its key or place is met
//   ContentSource::buffered / value_tree         where the value came from (two rules differ)
#pragma once

#include <concepts>
#include <cstdint>
#include <forward_list>
#include <optional>
#include <type_traits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/result.h"

namespace morvex::core::json {

// Checks one given value of a field (never called for an absent optional).
using FieldValueCheck = Result<void, JsonReadError> (*)(const JsonContent& value);

struct FieldSpec {
  std::string_view name;
  bool required = true;
  std::string_view alias = {};  // a second accepted name, counted as the same field
  // When set, a command body's value is checked as its key (or element) is
  // met, so a wrong value is reported before a later unknown key, surplus
  // element or missing field, as the text reads.
  FieldValueCheck check = nullptr;
  // A field with a default (not required): left out it takes the default,
  // but a null given for it is a value like any other, handed to its reader.
  bool null_is_value = false;
  // The field's reader refuses an object or an array by its kind alone: the
  // command reader keeps such a value empty, its contents never built.
  bool refuses_containers = false;
};

// Buffered content refuses a long array with "expected N elements in
// sequence" and takes `{}` as a unit variant's value; a value tree says
// "expected fewer elements in array" and wants null.
enum class ContentSource : uint8_t { buffered, value_tree };

// What a record binder does with a field given twice in object form.
enum class RepeatedFields : uint8_t { keep_later, refused };

// One pointer per declared field, nullptr where an optional field has no
// value. A value made up from a packed run (json_content.h) is held here,
// so every pointer lives as long as the bound fields; they move, never copy.
class BoundFields : public std::vector<const JsonContent*> {
 public:
  using std::vector<const JsonContent*>::vector;
  BoundFields(BoundFields&&) noexcept = default;
  BoundFields& operator=(BoundFields&&) noexcept = default;
  BoundFields(const BoundFields&) = delete;
  BoundFields& operator=(const BoundFields&) = delete;
  ~BoundFields() = default;

  // The value a walk stands at, with an address as lasting as the fields'.
  const JsonContent& held(const ContentItems::iterator& item) {
    return item.made_up() ? made_.emplace_front(item.take()) : *item;
  }
  const JsonContent& held(const ContentEntries::iterator& entry) {
    return entry.made_up() ? made_.emplace_front(entry.take().value) : entry->value;
  }

 private:
  // A list allocates nothing until a value is made up (most binds make none).
  std::forward_list<JsonContent> made_;
};

Result<BoundFields, JsonReadError> bind_command_fields(const JsonContent& body, std::span<const FieldSpec> fields,
                                                       std::string_view record_name);
Result<BoundFields, JsonReadError> bind_record_fields(const JsonContent& value, std::span<const FieldSpec> fields,
                                                      std::string_view struct_name, ContentSource source,
                                                      RepeatedFields repeats = RepeatedFields::keep_later);

// Reading in text order: every value is handed to `read` (with its field's
// index; nullptr for an optional field given null) as soon as its key or
// array place is met, so a badly typed value is reported before a later
// unknown key and before any missing field. Commands refuse unknown keys,
// repeats and surplus elements like bind_command_fields. Records skip
// unknown keys; in array form the first `min_elements` places are required
// whatever the object form says, later places may be left off.
// A borrowed callable (field index, value) -> Result<void>; valid for the
// one call it is passed to.
class FieldRead {
 public:
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, FieldRead>)
  FieldRead(F&& read)  // NOLINT: implicit, so callers pass a lambda
      : object_(const_cast<void*>(static_cast<const void*>(&read))),
        call_([](void* object, size_t field, const JsonContent* value) -> Result<void, JsonReadError> {
          return (*static_cast<std::remove_reference_t<F>*>(object))(field, value);
        }) {}

  Result<void, JsonReadError> operator()(size_t field, const JsonContent* value) const {
    return call_(object_, field, value);
  }

 private:
  void* object_;
  Result<void, JsonReadError> (*call_)(void*, size_t, const JsonContent*);
};
Result<void, JsonReadError> read_command_fields(const JsonContent& body, std::span<const FieldSpec> fields,
                                                std::string_view record_name, const FieldRead& read);
Result<void, JsonReadError> read_record_fields(const JsonContent& value, std::span<const FieldSpec> fields,
                                               std::string_view struct_name, ContentSource source,
                                               RepeatedFields repeats, size_t min_elements, const FieldRead& read);

Result<uint64_t, JsonReadError> read_u64(const JsonContent& value);
Result<uint32_t, JsonReadError> read_u32(const JsonContent& value);
Result<uint8_t, JsonReadError> read_u8(const JsonContent& value);
Result<int64_t, JsonReadError> read_i64(const JsonContent& value);
Result<double, JsonReadError> read_f64(const JsonContent& value);
Result<bool, JsonReadError> read_bool(const JsonContent& value);
Result<std::string, JsonReadError> read_string(const JsonContent& value);
// A sequence whose every element is a string.
Result<std::vector<std::string>, JsonReadError> read_string_sequence(const JsonContent& value);
Result<size_t, JsonReadError> read_unit_variant(const JsonContent& value, std::span<const std::string_view> names,
                                                ContentSource source);

}  // namespace morvex::core::json
