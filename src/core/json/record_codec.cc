/*
 * Turns buffered JSON content into the fields of a described record, and words the errors when it
 * does not fit. bind_strict first binds every field to a value and leaves conversion to its
 * caller, while read_values_as_met hands each value to a callback as it reaches it, so the two can
 * report different errors for the same bad input. Both accept an array or an object, and both mark
 * the object fields they have seen in a 64-bit set, which later serves to find missing required
 * ones. Errors come back as results, and the first one ends the read.
 */
#include "core/json/record_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/json/json_messages.h"

namespace morvex::core::json::record_codec_detail {

namespace {

std::unexpected<JsonReadError> fail(std::string message) { return std::unexpected(JsonReadError(std::move(message))); }

std::string element_count(size_t count, std::string_view suffix) {
  return std::to_string(count) + (count == 1 ? " element" : " elements") + std::string(suffix);
}

// Null for an optional field becomes nullptr, the same as absent. A required field keeps its null,
// so its own reader judges it. The result points into the caller's value and must not outlive it.
const JsonContent* value_or_absent(const FieldSpec& field, const JsonContent& value) {
  if (!field.required && !field.null_is_value && value.is_null()) return nullptr;
  return &value;
}

// Returns fields.size() when nothing matches, so callers must test for that before indexing. The
// empty-alias test keeps a key of "" from matching a field that has no alias.
size_t match_field(std::span<const FieldSpec> fields, std::string_view key) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == key || (!fields[i].alias.empty() && fields[i].alias == key)) return i;
  return fields.size();
}

// Only on the failure path, so a read never pays for the list.
std::string unknown_key(std::span<const FieldSpec> fields, std::string_view key) {
  std::vector<std::string_view> names;
  for (const auto& field : fields) {
    names.push_back(field.name);
    if (!field.alias.empty()) names.push_back(field.alias);
  }
  return unknown_field_message(key, names);
}

Status check_value(const FieldSpec& field, const JsonContent* value) {
  if (field.check == nullptr || value == nullptr) return {};
  return field.check(*value);
}

}  // namespace

JsonReadError surplus_error(size_t given, size_t fields, ContentSource source) {
  return JsonReadError(invalid_length_message(given, source == ContentSource::buffered
                                                         ? element_count(fields, " in sequence")
                                                         : std::string("fewer elements in array")));
}

// The expectation texts of an object are built only when a read fails, so a
// good body costs no string.
Result<BoundFields, JsonReadError> bind_strict(const JsonContent& value, std::span<const FieldSpec> object,
                                               std::span<const FieldSpec> array, std::string_view struct_name) {
  // An array binds as any record's does from buffered content.
  if (value.kind == JsonContent::Kind::sequence)
    return bind_record_fields(value, array, struct_name, ContentSource::buffered);
  if (value.kind != JsonContent::Kind::map)
    return fail(invalid_type_message(describe(value), "struct " + std::string(struct_name)));
  // Shifting a 64-bit one by 64 or more is undefined, so the bit set below relies on this bound.
  MORVEX_CHECK(object.size() <= 64, "a record is read with at most 64 fields");
  BoundFields bound(object.size(), nullptr);
  uint64_t given = 0;
  const ContentEntries entries = entries_of(value);
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    const size_t at = match_field(object, entry->key);
    if (at == object.size()) return fail(unknown_key(object, entry->key));
    const uint64_t bit = uint64_t{1} << at;
    // A name and its alias share one index, so giving both counts as a repeat, and the message
    // names the field by its main name.
    if ((given & bit) != 0) return fail(duplicate_field_message(object[at].name));
    given |= bit;
    bound[at] = value_or_absent(object[at], bound.held(entry));
    // Runs before the next key is looked at, so a failed check is reported ahead of a later
    // unknown key or a missing field.
    MORVEX_TRY(check_value(object[at], bound[at]));
  }
  for (size_t i = 0; i < object.size(); ++i)
    if (object[i].required && (given & (uint64_t{1} << i)) == 0) return fail(missing_field_message(object[i].name));
  return bound;
}

Status read_values_as_met(const JsonContent& value, std::span<const FieldSpec> object,
                          std::span<const FieldSpec> array, std::string_view struct_name, AsMetRules rules,
                          const FieldRead& read) {
  if (value.kind == JsonContent::Kind::sequence) {
    const size_t from = rules.part.items_from;
    // Guards the unsigned subtraction: with items_from 1, three items give 2 and an empty array
    // gives 0 instead of wrapping.
    const size_t count = item_count(value) > from ? item_count(value) - from : 0;
    // Made-up elements of a run live through the whole read.
    std::vector<JsonContent> made;
    const auto items = leading_items(value, from + array.size(), made).subspan(std::min(from, item_count(value)));
    // Counts the unbroken run of required fields at the front and refuses before `read` is called
    // at all. With fields required, required, optional and one item given, 1 < 2 fails.
    if (rules.short_arrays == ShortArrays::refused_first) {
      size_t required = 0;
      while (required < array.size() && array[required].required) ++required;
      if (count < required)
        return fail(invalid_length_message(
            count, "struct " + std::string(struct_name) + " with " + element_count(array.size(), "")));
    }
    for (size_t i = 0; i < array.size(); ++i) {
      if (i < items.size()) {
        // The null rule comes from `object` and the required flag from `array`, so both spans must
        // describe the same field at each index.
        MORVEX_TRY(read(i, value_or_absent(object[i], items[i])));
      } else if (array[i].required) {
        return fail(invalid_length_message(
            i, "struct " + std::string(struct_name) + " with " + element_count(array.size(), "")));
      } else if (rules.hand_absent) {
        MORVEX_TRY(read(i, nullptr));
      }
    }
    // Tested after the reads, so a bad value among the leading elements is reported before the
    // surplus.
    if (count > array.size()) {
      const size_t given = sequence_length(value) - rules.part.items_from;
      return fail(invalid_length_message(given, rules.source == ContentSource::buffered
                                                            ? element_count(array.size(), " in sequence")
                                                            : std::string("fewer elements in array")));
    }
    return {};
  }
  if (value.kind != JsonContent::Kind::map)
    return fail(invalid_type_message(describe(value), "struct " + std::string(struct_name)));
  // A bit set on the stack (read_record holds records to 64 fields) keeps the
  // read free of allocation.
  MORVEX_CHECK(object.size() <= 64, "a record is read with at most 64 fields");
  uint64_t given = 0;
  for (const auto& entry : entries_of(value)) {
    // Skipped before matching, so this key is neither unknown nor a repeat however often it
    // appears.
    if (!rules.part.passed_key.empty() && entry.key == rules.part.passed_key) continue;
    const size_t at = match_field(object, entry.key);
    if (at == object.size()) {
      if (rules.unknown == UnknownFields::refused) return fail(unknown_key(object, entry.key));
      continue;
    }
    const uint64_t bit = uint64_t{1} << at;
    if ((given & bit) != 0 && rules.repeats == RepeatedFields::refused)
      return fail(duplicate_field_message(object[at].name));
    // Set even when the value is null, so an optional field given null is not handed over again as
    // absent below.
    given |= bit;
    MORVEX_TRY(read(at, value_or_absent(object[at], entry.value)));
  }
  for (size_t i = 0; i < object.size(); ++i) {
    if ((given & (uint64_t{1} << i)) != 0) continue;
    if (object[i].required) return fail(missing_field_message(object[i].name));
    if (rules.hand_absent) MORVEX_TRY(read(i, nullptr));
  }
  return {};
}

}  // namespace morvex::core::json::record_codec_detail
