/*
 * Places the members of a JSON object, or the elements of a JSON array, onto a list of declared
 * FieldSpec entries, and converts single values to C++ types. The bind functions return one
 * pointer per field, nullptr standing for no value, while the read_*_fields functions hand each
 * value to a callback in the order it is met. Command bodies go on to the strict helpers of
 * record_codec_detail, and result and stored records are handled here. The first error ends the
 * work and comes back as a JsonReadError. Scalar readers tell a wrong kind of value (invalid type)
 * from a right kind out of range (invalid value).
 */
#include "core/json/record_reader.h"

#include <limits>

#include "core/json/json_messages.h"
#include "core/json/record_codec.h"

namespace morvex::core::json {

namespace {

// Returns a bare std::unexpected, so the one helper converts to every Result type used here,
// whatever its value type.
std::unexpected<JsonReadError> fail(std::string message) { return std::unexpected(JsonReadError(std::move(message))); }

// The field a member name selects, or fields.size() when none.
size_t match_field(std::span<const FieldSpec> fields, std::string_view key) {
  // Declaration order decides when two fields could match. The empty check keeps an unset alias
  // from matching a member whose key is empty.
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == key || (!fields[i].alias.empty() && fields[i].alias == key)) return i;
  return fields.size();
}

// Only null given to an optional field without null_is_value becomes nullptr. A required field
// given null keeps its pointer, so its own reader judges the null instead of the field being
// reported missing.
const JsonContent* value_or_absent(const FieldSpec& field, const JsonContent& value) {
  if (!field.required && !field.null_is_value && value.is_null()) return nullptr;
  return &value;
}

Result<void, JsonReadError> check_value(const FieldSpec& field, const JsonContent* value) {
  if (field.check == nullptr || value == nullptr) return {};
  return field.check(*value);
}

// Looks at the given flags, not the pointers, because an optional field given null is present and
// still holds nullptr. The bound fields are moved through, since BoundFields cannot be copied.
Result<BoundFields, JsonReadError> finish(std::span<const FieldSpec> fields, BoundFields bound,
                                          const std::vector<bool>& given) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !given[i]) return fail(missing_field_message(fields[i].name));
  return bound;
}

// Array form: element i fills field i; running out stops at the first
// required field left.
Result<BoundFields, JsonReadError> bind_elements(const JsonContent& sequence, std::span<const FieldSpec> fields,
                                                 std::string_view short_expectation, std::string_view long_expectation) {
  const ContentItems items = items_of(sequence);
  BoundFields bound(fields.size(), nullptr);
  auto item = items.begin();
  for (size_t i = 0; i < fields.size(); ++i, ++item) {
    if (i < items.size()) {
      // held() gives a made-up element an address that lasts as long as bound, and the pointer
      // stays good when bound is moved out to the caller.
      bound[i] = value_or_absent(fields[i], bound.held(item));
      // Checked before the next place is looked at, so a wrong element is reported ahead of a
      // later missing place or a surplus.
      MORVEX_TRY(check_value(fields[i], bound[i]));
    } else if (fields[i].required) {
      // The length reported is the index of the missing place: with three required fields and one
      // element, place 1 fails and the message says length 1.
      return fail(invalid_length_message(i, short_expectation));
    }
  }
  if (item_count(sequence) > fields.size()) return fail(invalid_length_message(sequence_length(sequence), long_expectation));
  return bound;
}

template <class Int>
Result<Int, JsonReadError> read_unsigned(const JsonContent& value, std::string_view type_name) {
  switch (value.kind) {
    case JsonContent::Kind::unsigned_integer:
      // The limit is tested before the cast, which would otherwise wrap: 300 read as u8 would
      // become 44. For u64 the test never fails.
      if (value.unsigned_value > std::numeric_limits<Int>::max()) return fail(invalid_value_message(describe(value), type_name));
      return static_cast<Int>(value.unsigned_value);
    // A signed_integer is refused whatever number it holds, as an invalid value rather than an
    // invalid type, because it is still an integer.
    case JsonContent::Kind::signed_integer: return fail(invalid_value_message(describe(value), type_name));
    default: return fail(invalid_type_message(describe(value), type_name));
  }
}

}  // namespace

Result<BoundFields, JsonReadError> bind_command_fields(const JsonContent& body, std::span<const FieldSpec> fields,
                                                       std::string_view record_name) {
  return record_codec_detail::bind_strict(body, fields, fields, "variant Command::" + std::string(record_name));
}

Result<BoundFields, JsonReadError> bind_record_fields(const JsonContent& value, std::span<const FieldSpec> fields,
                                                      std::string_view struct_name, ContentSource source,
                                                      RepeatedFields repeats) {
  const std::string expectation = "struct " + std::string(struct_name);
  // Array form goes by position alone, so the repeat rule plays no part. The source changes only
  // the wording for a surplus: with three fields, "3 elements in sequence" for buffered content,
  // "fewer elements in array" for a value tree.
  if (value.kind == JsonContent::Kind::sequence) {
    std::string short_expectation = expectation + " with " + std::to_string(fields.size()) +
                                    (fields.size() == 1 ? " element" : " elements");
    std::string long_expectation = source == ContentSource::buffered
                                       ? std::to_string(fields.size()) +
                                             (fields.size() == 1 ? " element in sequence" : " elements in sequence")
                                       : std::string("fewer elements in array");
    return bind_elements(value, fields, short_expectation, long_expectation);
  }
  if (value.kind != JsonContent::Kind::map) return fail(invalid_type_message(describe(value), expectation));
  BoundFields bound(fields.size(), nullptr);
  std::vector<bool> given(fields.size(), false);
  const ContentEntries entries = entries_of(value);
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    size_t at = match_field(fields, entry->key);
    if (at == fields.size()) continue;  // unknown members are skipped with their value
    if (given[at] && repeats == RepeatedFields::refused) return fail(duplicate_field_message(fields[at].name));
    given[at] = true;  // otherwise a repeated key keeps its later value
    // Under keep_later a later null also wins: for an optional field, a value followed by null for
    // the same key leaves nullptr.
    bound[at] = value_or_absent(fields[at], bound.held(entry));
  }
  return finish(fields, std::move(bound), given);
}

Result<uint64_t, JsonReadError> read_u64(const JsonContent& value) { return read_unsigned<uint64_t>(value, "u64"); }
Result<uint32_t, JsonReadError> read_u32(const JsonContent& value) { return read_unsigned<uint32_t>(value, "u32"); }
Result<uint8_t, JsonReadError> read_u8(const JsonContent& value) { return read_unsigned<uint8_t>(value, "u8"); }

Result<int64_t, JsonReadError> read_i64(const JsonContent& value) {
  switch (value.kind) {
    case JsonContent::Kind::unsigned_integer:
      // 9223372036854775807 is the largest value let through; one more would turn negative in the
      // cast.
      if (value.unsigned_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return fail(invalid_value_message(describe(value), "i64"));
      return static_cast<int64_t>(value.unsigned_value);
    case JsonContent::Kind::signed_integer: return value.signed_value;
    default: return fail(invalid_type_message(describe(value), "i64"));
  }
}

Result<double, JsonReadError> read_f64(const JsonContent& value) {
  switch (value.kind) {
    // Integers are accepted as numbers, but beyond 2^53 a double cannot hold each one exactly, so
    // 9007199254740993 reads as 9007199254740992.
    case JsonContent::Kind::unsigned_integer: return static_cast<double>(value.unsigned_value);
    case JsonContent::Kind::signed_integer: return static_cast<double>(value.signed_value);
    case JsonContent::Kind::floating: return value.float_value;
    default: return fail(invalid_type_message(describe(value), "f64"));
  }
}

Result<bool, JsonReadError> read_bool(const JsonContent& value) {
  if (value.kind != JsonContent::Kind::boolean) return fail(invalid_type_message(describe(value), "a boolean"));
  return value.boolean_value;
}

Result<std::string, JsonReadError> read_string(const JsonContent& value) {
  if (value.kind != JsonContent::Kind::string) return fail(invalid_type_message(describe(value), "a string"));
  return value.text;
}

Result<std::vector<std::string>, JsonReadError> read_string_sequence(const JsonContent& value) {
  if (value.kind != JsonContent::Kind::sequence) return fail(invalid_type_message(describe(value), "a sequence"));
  std::vector<std::string> texts;
  texts.reserve(item_count(value));
  // Stops at the first element that is not a string and returns its error, dropping the texts read
  // so far. An empty sequence gives an empty vector.
  for (const JsonContent& item : items_of(value)) {
    MORVEX_ASSIGN_OR_RETURN(std::string text, read_string(item));
    texts.push_back(std::move(text));
  }
  return texts;
}

Result<size_t, JsonReadError> read_unit_variant(const JsonContent& value, std::span<const std::string_view> names,
                                                ContentSource source) {
  const std::string* name = nullptr;
  if (value.kind == JsonContent::Kind::string) {
    name = &value.text;
  } else if (value.kind == JsonContent::Kind::map) {
    if (member_count(value) != 1) return fail(invalid_value_message("map", "map with a single key"));
    // The one member, made up where a run holds it, lives through the read.
    const ContentEntries entries = entries_of(value);
    // The count above must have passed first, since this iterator is read without comparing it to
    // the end.
    const auto only = entries.begin();
    const JsonContent& unit = only->value;
    bool empty_map = unit.kind == JsonContent::Kind::map && member_count(unit) == 0;
    name = &only->key;
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] != *name) continue;
      // The name is matched before its value is judged, so an unknown name is reported whatever it
      // holds. Null is accepted from both sources, an empty map only from buffered content.
      if (!unit.is_null() && !(source == ContentSource::buffered && empty_map))
        return fail(invalid_type_message(describe(unit), "unit"));
      return i;
    }
    return fail(unknown_variant_message(*name, names));
  } else {
    return fail(invalid_type_message(describe(value), "string or map"));
  }
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == *name) return i;
  return fail(unknown_variant_message(*name, names));
}

namespace {

std::string element_count(size_t count, std::string_view suffix) {
  return std::to_string(count) + (count == 1 ? " element" : " elements") + std::string(suffix);
}

}  // namespace

// The frame's reader in text order, with the command rules; every field the
// body leaves out is handed over as absent, so a reader may reset its member.
Result<void, JsonReadError> read_command_fields(const JsonContent& body, std::span<const FieldSpec> fields,
                                                std::string_view record_name, const FieldRead& read) {
  const record_codec_detail::AsMetRules rules{ContentSource::buffered, RepeatedFields::refused,
                                              UnknownFields::refused, ShortArrays::as_met, true};
  return record_codec_detail::read_values_as_met(body, fields, fields, "variant Command::" + std::string(record_name),
                                                 rules, read);
}

Result<void, JsonReadError> read_record_fields(const JsonContent& value, std::span<const FieldSpec> fields,
                                               std::string_view struct_name, ContentSource source,
                                               RepeatedFields repeats, size_t min_elements, const FieldRead& read) {
  const std::string expectation = "struct " + std::string(struct_name);
  if (value.kind == JsonContent::Kind::sequence) {
    const size_t count = item_count(value);
    // Made-up elements of a run live through the whole read.
    std::vector<JsonContent> made;
    const std::span<const JsonContent> items = leading_items(value, fields.size(), made);
    // Tested before any element is read, so a short array is refused without a single call to
    // read, and the message gives the real element count.
    if (count < min_elements)
      return fail(invalid_length_message(count, expectation + " with " + element_count(fields.size(), "")));
    for (size_t i = 0; i < fields.size(); ++i) {
      // Places past the end are still handed over as nullptr, even for a field marked required,
      // because min_elements alone decides what array form must have. With three fields,
      // min_elements 2 and two elements, read gets index 2 with nullptr.
      const JsonContent* item = i < items.size() ? value_or_absent(fields[i], items[i]) : nullptr;
      MORVEX_TRY(read(i, item));
    }
    // Comes after the reads, so an error in a declared element wins over the surplus.
    if (count > fields.size()) {
      std::string expected = source == ContentSource::buffered ? element_count(fields.size(), " in sequence")
                                                               : std::string("fewer elements in array");
      return fail(invalid_length_message(sequence_length(value), expected));
    }
    return {};
  }
  if (value.kind != JsonContent::Kind::map) return fail(invalid_type_message(describe(value), expectation));
  std::vector<bool> given(fields.size(), false);
  for (const auto& entry : entries_of(value)) {
    size_t at = match_field(fields, entry.key);
    if (at == fields.size()) continue;
    if (given[at] && repeats == RepeatedFields::refused) return fail(duplicate_field_message(fields[at].name));
    given[at] = true;
    // With keep_later a repeated key calls read again for the same index, so read must overwrite
    // what it stored. Unlike in bind_record_fields, a badly typed earlier value fails even when a
    // later one is good.
    MORVEX_TRY(read(at, value_or_absent(fields[at], entry.value)));
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (given[i]) continue;
    if (fields[i].required) return fail(missing_field_message(fields[i].name));
    // Fields never met are handed over as absent in declaration order, so some of these calls may
    // already have run when a later required field is found missing.
    MORVEX_TRY(read(i, nullptr));
  }
  return {};
}

}  // namespace morvex::core::json
