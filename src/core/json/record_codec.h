// The codecs every described record gets from its description
// (record_description.h): the compact text writer (fields in declaration
// order), the value-tree writer (the same members; the tree keeps keys in
// byte order) and the readers of buffered content and of a value tree, in
// object and array form, with the standard messages. The description is a
// template argument, so the field lists and their FieldSpec arrays are built
// at compile time and a read costs no more than a hand-written one.
//
// API (D: a constexpr RecordDescription with static storage):
//   write_record<D>(writer, record)     writer: JsonWriter or JsonTreeWriter
//   write_fields<D>(writer, record)     the members only, inside an object the caller opened
//   record_tree<D>(record)              the value tree
//   kind_tree<Kind>(value)              the value tree of one value of a field kind
//   read_record<D>(value, source)       Result<R, JsonReadError>
//   read_record_tree<D>(tree)           the same from a value tree
//   sample_record<D>(seed)              a record with every field filled from the seed
//                                       (optional fields none for seeds divisible by 3)
//   round_trip_record<D>()              written both ways and read back equal, or why not
//   MORVEX_RECORD_CODECS(R, d) / MORVEX_RECORD_CODECS_WITH_TREE(R, d)
//                                       the member codecs a record declares, defined from d
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "core/json/json_parser.h"
#include "core/json/record_description.h"
#include "core/json/record_registry.h"

namespace morvex::core::json {

template <const auto& D>
using DescribedRecord = typename std::remove_cvref_t<decltype(D)>::record_type;

template <const auto& D>
struct DescribedSpecs {
  static constexpr auto object = object_specs(D);
  static constexpr auto array = array_specs(D);
};

// The record's members alone, for a writer that has opened the object and
// written members of its own first (a command's tag).
template <const auto& D, class W>
void write_fields(W& writer, const DescribedRecord<D>& record) {
  std::apply(
      [&](const auto&... f) {
        auto write_one = [&](const auto& field) {
          using Kind = typename std::remove_cvref_t<decltype(field)>::kind;
          const auto& member = record.*field.member;
          if (field.has(left_out) && Kind::absent(member)) return;
          writer.key(field.name);
          Kind::write(writer, member);
        };
        (write_one(f), ...);
      },
      D.fields);
}

template <const auto& D, class W>
void write_record(W& writer, const DescribedRecord<D>& record) {
  writer.begin_object();
  write_fields<D>(writer, record);
  writer.end_object();
}

// Built member by member, as a hand-written tree would be: no writer state.
template <const auto& D>
nlohmann::json record_tree(const DescribedRecord<D>& record) {
  nlohmann::json object = nlohmann::json::object();
  std::apply(
      [&](const auto&... f) {
        auto put = [&](const auto& field) {
          using Kind = typename std::remove_cvref_t<decltype(field)>::kind;
          const auto& member = record.*field.member;
          if (field.has(left_out) && Kind::absent(member)) return;
          object[std::string(field.name)] = Kind::tree(member);
        };
        (put(f), ...);
      },
      D.fields);
  return object;
}

// The value tree of any value of a kind (a list of records, say).
template <class Kind, class T>
nlohmann::json kind_tree(const T& value) {
  JsonTreeWriter writer;
  Kind::write(writer, value);
  return writer.take();
}

namespace record_codec_detail {

using Status = Result<void, JsonReadError>;

// One member from its bound value; nullptr (absent) leaves the member as the
// record's default (none for an optional).
template <class Field, class Record>
Status read_member(const Field& field, Record& record, const JsonContent* value, ContentSource source) {
  if (value == nullptr) return {};
  using Kind = typename Field::kind;
  MORVEX_ASSIGN_OR_RETURN(record.*field.member, Kind::read(*value, source));
  return {};
}

template <const auto& D>
Status read_at(DescribedRecord<D>& record, size_t at, const JsonContent* value, ContentSource source) {
  Status status;
  visit_field(D, at, [&](const auto& field) { status = read_member(field, record, value, source); });
  return status;
}

struct AsMetRules {
  ContentSource source;
  RepeatedFields repeats;
  UnknownFields unknown;
};

// Hands each given value to `read` where the text has it (object members in
// text order, array elements by place; nullptr for an optional field given
// null), then reports the first missing required field. Fields left out are
// not handed over at all.
Status read_values_as_met(const JsonContent& value, std::span<const FieldSpec> object,
                          std::span<const FieldSpec> array, std::string_view struct_name, AsMetRules rules,
                          const FieldRead& read);

}  // namespace record_codec_detail

template <const auto& D>
bool register_described();

template <const auto& D>
inline const bool kDescribedRegistered = register_described<D>();

template <const auto& D>
Result<DescribedRecord<D>, JsonReadError> read_record(const JsonContent& value, ContentSource source) {
  namespace detail = record_codec_detail;
  static_cast<void>(&kDescribedRegistered<D>);
  static_assert(std::remove_cvref_t<decltype(D)>::kFieldCount <= 64, "fields are tracked in one 64-bit set");
  using Specs = DescribedSpecs<D>;
  DescribedRecord<D> record;
  const bool positional = value.kind == JsonContent::Kind::sequence;
  if (D.order == ReadOrder::bound) {
    MORVEX_ASSIGN_OR_RETURN(BoundFields bound,
                            bind_record_fields(value, positional ? std::span<const FieldSpec>(Specs::array)
                                                                 : std::span<const FieldSpec>(Specs::object),
                                               D.name, source, D.repeated));
    MORVEX_TRY(std::apply(
        [&](const auto&... f) -> detail::Status {
          size_t at = 0;
          detail::Status status;
          static_cast<void>(((status = detail::read_member(f, record, bound[at++], source), status.has_value()) && ...));
          return status;
        },
        D.fields));
    return record;
  }
  static_assert(D.order == ReadOrder::as_met || D.unknown_fields == UnknownFields::skipped,
                "a bound record skips unknown keys");
  MORVEX_TRY(detail::read_values_as_met(
      value, Specs::object, Specs::array, D.name,
      detail::AsMetRules{source, D.repeated, D.unknown_fields},
      [&](size_t at, const JsonContent* item) { return detail::read_at<D>(record, at, item, source); }));
  return record;
}

template <const auto& D>
Result<DescribedRecord<D>, JsonReadError> read_record_tree(const nlohmann::json& tree) {
  return read_record<D>(from_value_tree(tree), ContentSource::value_tree);
}

template <const auto& D>
DescribedRecord<D> sample_record(uint64_t seed) {
  DescribedRecord<D> record;
  size_t at = 0;
  std::apply(
      [&](const auto&... f) {
        auto fill = [&](const auto& field) {
          using Kind = typename std::remove_cvref_t<decltype(field)>::kind;
          record.*field.member = Kind::sample(seed + at++);
        };
        (fill(f), ...);
      },
      D.fields);
  return record;
}

template <class R>
R NestedKind<R>::sample(uint64_t) {
  return R{};
}

template <const auto& D>
std::string round_trip_record() {
  for (uint64_t seed = 0; seed < 4; ++seed) {
    const auto record = sample_record<D>(seed);
    std::string text;
    JsonWriter writer(text);
    write_record<D>(writer, record);
    auto content = parse_content(text);
    if (!content) return "written text does not parse: " + text;
    const nlohmann::json tree = record_tree<D>(record);
    auto from_text = read_record<D>(*content, ContentSource::buffered);
    if (!from_text) return "text " + text + " reads back as: " + from_text.error().message();
    if (!(*from_text == record)) return "text " + text + " reads back to another record";
    auto from_tree = read_record_tree<D>(tree);
    if (!from_tree) return "tree " + tree.dump() + " reads back as: " + from_tree.error().message();
    if (!(*from_tree == record)) return "tree " + tree.dump() + " reads back to another record";
  }
  return {};
}

template <const auto& D>
bool register_described() {
  return register_record(DescribedRecordEntry{D.name, &round_trip_record<D>});
}

}  // namespace morvex::core::json

// Defines a record's codec members (serialize, to_value_tree and the reader
// of buffered content) from its description, at namespace scope of the record.
#define MORVEX_RECORD_CODECS(Record, description)                                                             \
  void Record::serialize(::morvex::core::json::JsonWriter& writer) const {                                   \
    ::morvex::core::json::write_record<description>(writer, *this);                                          \
  }                                                                                                          \
  nlohmann::json Record::to_value_tree() const { return ::morvex::core::json::record_tree<description>(*this); } \
  ::morvex::Result<Record, ::morvex::core::json::JsonReadError> Record::deserialize(                          \
      const ::morvex::core::json::JsonContent& value, ::morvex::core::json::ContentSource source) {           \
    return ::morvex::core::json::read_record<description>(value, source);                                    \
  }

// The same with the reader of a value tree besides.
#define MORVEX_RECORD_CODECS_WITH_TREE(Record, description)                                                   \
  MORVEX_RECORD_CODECS(Record, description)                                                                   \
  ::morvex::Result<Record, ::morvex::core::json::JsonReadError> Record::deserialize(const nlohmann::json& tree) { \
    return ::morvex::core::json::read_record_tree<description>(tree);                                        \
  }
