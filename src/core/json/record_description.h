// A record described once: its JSON name, its fields in declaration order
// (JSON name, member, value kind, rules) and how it is read. The writers and
// readers of record_codec.h are generated from this, so a record never
// spells its codecs out by hand.
//
// Field rules (FieldRule, combined with |):
//   (none)         required, unless the member is std::optional (then optional:
//                  a left-out key or null is none, and none is written as null)
//   left_out       none is written by leaving the key out instead of null
//   defaulted      a non-optional member that may be left out; it keeps the
//                  record's default member value
//   null_is_value  with defaulted: a null given is handed to the kind like any value
//   may_end_array  in array form this place may be missing (the array may stop
//                  before it, or go on at the next place); every other place
//                  must be there, null standing for none
// Record rules:
//   ReadOrder::bound   the object or array is bound first (missing fields and
//                      bad lengths before any value), then values are read in
//                      declaration order
//   ReadOrder::as_met  each value is read the moment its key or place is met, so
//                      a badly typed value is reported before a later missing
//                      field or a surplus element
//   RepeatedFields     what a key given twice does (results keep the later one,
//                      stored records refuse it)
//   ShortArrays        read as met, an array short of its required places is
//                      refused where the first missing place is met, or
//                      (refused_first) before any element is read
//   LongArrays         read bound, an array with surplus elements is refused
//                      before any value is read, or (values_first) after its
//                      declared places are read, so an element's own error wins
//   UnknownFields      results skip a key that is no field; command bodies and
//                      the branch workflow records refuse it, naming their fields
//                      (read bound, a command body also refuses a repeat and a
//                      surplus element whatever its other rules say)
//
// API:
//   field<Kind = KindOf<Member>>("name", &R::member[, rules][, "alias"])
//   describe<R>("Name", field(...)...)       .read(ReadOrder) .repeats(RepeatedFields) .unknown(UnknownFields)
//                                            .short_array(ShortArrays) .long_array(LongArrays)
//   bound_body(d) / as_met_body(d), optional_member   the rules of a command body
//   object_specs(d) / array_specs(d)         the FieldSpec lists the binders take
//   judged_object_specs(d)                   object_specs marking the fields whose reader
//                                            refuses any container by its kind
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/json/field_kinds.h"
#include "core/json/record_reader.h"

namespace morvex::core::json {

enum FieldRule : uint8_t {
  no_rule = 0,
  left_out = 1,
  defaulted = 2,
  null_is_value = 4,
  may_end_array = 8,
};
constexpr FieldRule operator|(FieldRule a, FieldRule b) {
  return static_cast<FieldRule>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}

enum class ReadOrder : uint8_t { bound, as_met };
enum class UnknownFields : uint8_t { skipped, refused };
enum class ShortArrays : uint8_t { as_met, refused_first };
enum class LongArrays : uint8_t { refused_first, values_first };

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class Record, class Member, class Kind>
struct RecordField {
  using record_type = Record;
  using member_type = Member;
  using kind = Kind;

  std::string_view name;
  Member Record::*member;
  FieldRule rules = no_rule;
  std::string_view alias = {};

  constexpr bool required() const { return !kIsOptional<Member> && !(rules & defaulted); }
  constexpr bool has(FieldRule rule) const { return (rules & rule) != 0; }
};

template <class Kind = void, class Record, class Member>
constexpr auto field(std::string_view name, Member Record::*member, FieldRule rules = no_rule,
                     std::string_view alias = {}) {
  using K = std::conditional_t<std::is_void_v<Kind>, KindOf<Member>, Kind>;
  return RecordField<Record, Member, K>{name, member, rules, alias};
}

template <class Record, class... Fields>
struct RecordDescription {
  using record_type = Record;
  static constexpr size_t kFieldCount = sizeof...(Fields);

  std::string_view name;
  std::tuple<Fields...> fields;
  ReadOrder order = ReadOrder::bound;
  RepeatedFields repeated = RepeatedFields::keep_later;
  UnknownFields unknown_fields = UnknownFields::skipped;
  ShortArrays short_arrays = ShortArrays::as_met;
  LongArrays long_arrays = LongArrays::refused_first;

  constexpr RecordDescription read(ReadOrder rule) const { return with(&RecordDescription::order, rule); }
  constexpr RecordDescription unknown(UnknownFields rule) const {
    return with(&RecordDescription::unknown_fields, rule);
  }
  constexpr RecordDescription short_array(ShortArrays rule) const {
    return with(&RecordDescription::short_arrays, rule);
  }
  constexpr RecordDescription long_array(LongArrays rule) const { return with(&RecordDescription::long_arrays, rule); }
  constexpr RecordDescription repeats(RepeatedFields rule) const { return with(&RecordDescription::repeated, rule); }

 private:
  template <class Rule>
  constexpr RecordDescription with(Rule RecordDescription::*member, Rule rule) const {
    RecordDescription copy = *this;
    copy.*member = rule;
    return copy;
  }
};

template <class Record, class... Fields>
constexpr RecordDescription<Record, Fields...> describe(std::string_view name, Fields... fields) {
  // A field may be a member of a base the record shares with others (the
  // key-only commands share their field list).
  static_assert((std::is_base_of_v<typename Fields::record_type, Record> && ...), "a field of another record");
  return {name, std::tuple<Fields...>(fields...)};
}

// Command bodies. An optional member is none when absent or null, left out
// when written, and free to end the array form. A body refuses unknown keys,
// repeats and surplus elements; one bound first reports its shape before any
// value, one read as met judges each value where the body has it.
inline constexpr FieldRule optional_member = left_out | may_end_array;

template <class D>
constexpr D bound_body(D description) {
  return description.unknown(UnknownFields::refused).repeats(RepeatedFields::refused);
}

template <class D>
constexpr D as_met_body(D description) {
  return bound_body(description).read(ReadOrder::as_met);
}

// Object form: a field is required as its member says.
template <class D>
constexpr auto object_specs(const D& description) {
  return std::apply(
      [](const auto&... f) {
        return std::array<FieldSpec, sizeof...(f)>{
            FieldSpec{f.name, f.required(), f.alias, nullptr, f.has(null_is_value)}...};
      },
      description.fields);
}

// Array form: every place is required but those that may end the array.
template <class D>
constexpr auto array_specs(const D& description) {
  return std::apply(
      [](const auto&... f) {
        return std::array<FieldSpec, sizeof...(f)>{
            FieldSpec{f.name, !f.has(may_end_array), f.alias, nullptr, f.has(null_is_value)}...};
      },
      description.fields);
}

// Object form as the command reader judges members by: each field marked
// with whether its reader refuses any container by its kind alone.
template <class D>
constexpr auto judged_object_specs(const D& description) {
  return std::apply(
      [](const auto&... f) {
        return std::array<FieldSpec, sizeof...(f)>{
            FieldSpec{f.name, f.required(), f.alias, nullptr, f.has(null_is_value),
                      kRefusesContainers<typename std::remove_cvref_t<decltype(f)>::kind>}...};
      },
      description.fields);
}

// Calls fn(field) on the field at run-time index `at`.
template <class D, class Fn>
constexpr void visit_field(const D& description, size_t at, Fn&& fn) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((at == I ? (void)fn(std::get<I>(description.fields)) : void()), ...);
  }(std::make_index_sequence<D::kFieldCount>{});
}

}  // namespace morvex::core::json
