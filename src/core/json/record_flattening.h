// A flattened member: a nested record whose members stand in the parent's
// own object instead of under a key of their own (the graph type summaries:
// a type definition's members, then its count; the graph batch write:
// `graph`, then the batch result's members). Named in a field by its kind,
// FlattenedKind<R>, so the writers and readers of record_codec.h know it
// from the field's type and no other field pays for the rule.
//
// Writing: the nested record's members where the field stands (both
// writers), the field's own name never written. Reading (object form only;
// any other value is refused as "invalid type: <what>, expected struct
// <Name>"): the parent's other fields are read as they are met, under the
// description's repeat rule; every key that is not one of them is set aside
// in the order met; the first missing required field of the parent is
// reported; then the nested record is read from the set-aside members by its
// own reader (which keeps its members and, as a result record, drops the
// rest). A record holds at most one flattened member.
//
// API:
//   FlattenedKind<R>            R: write_members(writer) for both writers, deserialize(content, source),
//                               to_value_tree()
//   kFlattenedKind<Kind>        true for a FlattenedKind
//   has_flattened_field(d)      whether a description holds one
//   read_flattened_record<D>(value, source)
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/field_kinds.h"
#include "core/json/json_messages.h"
#include "core/json/record_description.h"

namespace morvex::core::json {

template <class R>
struct FlattenedKind : NestedKind<R> {
  static constexpr bool kFlattened = true;
  template <class W>
  static void write_members(W& writer, const R& record) {
    record.write_members(writer);
  }
};

template <class Kind>
inline constexpr bool kFlattenedKind = requires { Kind::kFlattened; };

template <class D>
constexpr size_t flattened_field_count(const D& description) {
  return std::apply(
      [](const auto&... f) {
        return (size_t{0} + ... + (kFlattenedKind<typename std::remove_cvref_t<decltype(f)>::kind> ? 1 : 0));
      },
      description.fields);
}

template <class D>
constexpr bool has_flattened_field(const D& description) {
  return flattened_field_count(description) != 0;
}

template <const auto& D>
Result<typename std::remove_cvref_t<decltype(D)>::record_type, JsonReadError> read_flattened_record(
    const JsonContent& value, ContentSource source) {
  using Record = typename std::remove_cvref_t<decltype(D)>::record_type;
  static constexpr auto kSpecs = object_specs(D);
  static constexpr size_t kFlat = [] {
    size_t at = 0;
    size_t found = kSpecs.size();
    std::apply(
        [&](const auto&... f) {
          ((kFlattenedKind<typename std::remove_cvref_t<decltype(f)>::kind> ? (void)(found = at) : void(), ++at), ...);
        },
        D.fields);
    return found;
  }();
  static_assert(kSpecs.size() <= 64, "fields are tracked in one 64-bit set");
  static_assert(flattened_field_count(D) == 1, "a record holds at most one flattened member");
  if (value.kind != JsonContent::Kind::map)
    return std::unexpected(JsonReadError(invalid_type_message(describe(value), "struct " + std::string(D.name))));
  Record record;
  Result<void, JsonReadError> status;
  auto read_own = [&](size_t at, const JsonContent* given) {
    visit_field(D, at, [&](const auto& field) {
      using Kind = typename std::remove_cvref_t<decltype(field)>::kind;
      if constexpr (!kFlattenedKind<Kind>) {
        if (given == nullptr) return;
        auto read = Kind::read(*given, source);
        if (!read) {
          status = std::unexpected(read.error());
          return;
        }
        record.*field.member = std::move(*read);
      }
    });
    return status;
  };
  std::vector<JsonEntry> set_aside;
  uint64_t given = 0;
  for (const JsonEntry& entry : entries_of(value)) {
    size_t at = 0;
    while (at < kSpecs.size() && (at == kFlat || kSpecs[at].name != entry.key)) ++at;
    if (at == kSpecs.size()) {
      set_aside.push_back(entry);
      continue;
    }
    const uint64_t bit = uint64_t{1} << at;
    if ((given & bit) != 0 && D.repeated == RepeatedFields::refused)
      return std::unexpected(JsonReadError(duplicate_field_message(kSpecs[at].name)));
    given |= bit;
    const bool absent = !kSpecs[at].required && !kSpecs[at].null_is_value && entry.value.is_null();
    MORVEX_TRY(read_own(at, absent ? nullptr : &entry.value));
  }
  for (size_t i = 0; i < kSpecs.size(); ++i)
    if (i != kFlat && kSpecs[i].required && (given & (uint64_t{1} << i)) == 0)
      return std::unexpected(JsonReadError(missing_field_message(kSpecs[i].name)));
  const JsonContent rest = JsonContent::map(std::move(set_aside));
  visit_field(D, kFlat, [&](const auto& field) {
    using Kind = typename std::remove_cvref_t<decltype(field)>::kind;
    if constexpr (kFlattenedKind<Kind>) {
      auto read = Kind::read(rest, source);
      if (!read) {
        status = std::unexpected(read.error());
        return;
      }
      record.*field.member = std::move(*read);
    }
  });
  MORVEX_TRY(status);
  return record;
}

}  // namespace morvex::core::json
