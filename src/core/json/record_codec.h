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
//   record_tree<D>(record)              the value tree
//   read_record<D>(value, source)       Result<R, JsonReadError>
//   read_record_tree<D>(tree)           the same from a value tree
//   sample_record<D>(seed)              a record with every field filled from the seed
//                                       (optional fields none for seeds divisible by 3)
//   round_trip_record<D>()              written both ways and read back equal, or why not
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

template <const auto& D, class W>
void write_record(W& writer, const DescribedRecord<D>& record) {
  writer.begin_object();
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
  writer.end_object();
}

template <const auto& D>
nlohmann::json record_tree(const DescribedRecord<D>& record) {
  JsonTreeWriter writer;
  write_record<D>(writer, record);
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

std::string element_count_expectation(std::string_view struct_name, size_t fields);
std::string surplus_expectation(size_t fields, ContentSource source);

}  // namespace record_codec_detail

template <const auto& D>
bool register_described();

template <const auto& D>
inline const bool kDescribedRegistered = register_described<D>();

template <const auto& D>
Result<DescribedRecord<D>, JsonReadError> read_record(const JsonContent& value, ContentSource source) {
  namespace detail = record_codec_detail;
  static_cast<void>(&kDescribedRegistered<D>);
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
          ((status = detail::read_member(f, record, bound[at++], source), status.has_value()) && ...);
          return status;
        },
        D.fields));
    return record;
  }
  auto read = [&](size_t at, const JsonContent* item) { return detail::read_at<D>(record, at, item, source); };
  if (!positional) {
    MORVEX_TRY(read_record_fields(value, Specs::object, D.name, source, D.repeated, 0, read));
    return record;
  }
  const auto& items = value.items;
  for (size_t i = 0; i < Specs::array.size(); ++i) {
    if (i < items.size()) {
      const bool none = !Specs::object[i].required && !Specs::object[i].null_is_value && items[i].is_null();
      MORVEX_TRY(read(i, none ? nullptr : &items[i]));
    } else if (Specs::array[i].required) {
      return std::unexpected(JsonReadError(
          invalid_length_message(i, detail::element_count_expectation(D.name, Specs::array.size()))));
    }
  }
  if (items.size() > Specs::array.size())
    return std::unexpected(
        JsonReadError(invalid_length_message(items.size(), detail::surplus_expectation(Specs::array.size(), source))));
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
