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
//   write_tagged_record<D>(writer, tag, record)   "type": tag first, then the members
//   record_tree<D>(record)              the value tree
//   kind_tree<Kind>(value)              the value tree of one value of a field kind
//   DescribedKind<D>                    a nested record read and written through its description
//   FlattenedKind<R>                    a nested record written flat into its parent (record_flattening.h)
//   read_record<D>(value, source)       Result<R, JsonReadError>
//   read_record_tree<D>(tree)           the same from a value tree
//   read_record_part<D>(value, source, part)   the same, read as met, from the part of a value
//                                       that is the record's (a union's tag passed over)
//   sample_record<D>(seed)              a record with every field filled from the seed
//                                       (optional fields none for seeds divisible by 3)
//   round_trip_record<D>()              written both ways and read back equal, or why not
//   MORVEX_RECORD_CODECS(R, d) / MORVEX_RECORD_CODECS_WITH_TREE(R, d)
//                                       the member codecs a record declares, defined from d
//   MORVEX_RECORD_TREE_AND_READERS(R, d)
//                                       the same but serialize, for a record whose header writes its text
//   MORVEX_COMMAND_CODECS(R, d, tag)    a command body's serialize (the tag first), its reader of
//                                       buffered content and accepted_fields()
//   accepted_body_fields<D>()           the member names a command body's reader takes, and
//                                       which of them it refuses any container for
//   MORVEX_INPUT_RECORD_CODECS(R, d)    a command body part's serialize and its reader of buffered content
//   MORVEX_GENERIC_RECORD_CODECS(R, d)  the member codecs of a record template R<T>, from the
//                                       description template d<T>
//   MORVEX_DESCRIBED_RECORD(R, fields...) / MORVEX_DESCRIBED_COMMAND(R, tag, fields...)
//                                       a record's or command body's description and codecs in one
//                                       place (_AS: the whole description); MORVEX_FIELD(member) the
//                                       field named as its member; MORVEX_DESCRIBED_INPUT_RECORD_IN
//                                       the same for a command body part
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "core/json/field_docs.h"
#include "core/json/json_parser.h"
#include "core/json/record_description.h"
#include "core/json/record_flattening.h"
#include "core/json/record_registry.h"

namespace morvex::core::json {

template <const auto& D>
using DescribedRecord = typename std::remove_cvref_t<decltype(D)>::record_type;

template <const auto& D>
struct DescribedSpecs {
  static constexpr auto object = object_specs(D);
  static constexpr auto array = array_specs(D);
  static constexpr auto judged = judged_object_specs(D);
};

// The record's members alone, for a writer that has opened the object and
// written members of its own first (a command's tag).
// A name the compact writer copies as it stands: printable ASCII without a
// quotation mark or reverse solidus.
constexpr bool plain_member_name(std::string_view name) {
  for (char c : name) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}

template <const auto& D, class W>
void write_fields(W& writer, const DescribedRecord<D>& record) {
  // Described names are constants: whether they need an escape is settled
  // once, when the record is compiled, not at every member written.
  static constexpr bool kPlainNames =
      std::apply([](const auto&... f) { return (plain_member_name(f.name) && ...); }, D.fields);
  std::apply(
      [&](const auto&... f) {
        auto write_one = [&](const auto& field) {
          using Kind = typename std::remove_cvref_t<decltype(field)>::kind;
          const auto& member = record.*field.member;
          if constexpr (kFlattenedKind<Kind>) {
            Kind::write_members(writer, member);
          } else if (!(field.has(left_out) && Kind::absent(member))) {
            if constexpr (kPlainNames && std::is_same_v<W, JsonWriter>) {
              writer.plain_key(field.name);
            } else {
              writer.key(field.name);
            }
            Kind::write(writer, member);
          }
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

// A command as the IPC client writes it: the tag under "type" first.
template <const auto& D, class W>
void write_tagged_record(W& writer, std::string_view tag, const DescribedRecord<D>& record) {
  writer.begin_object();
  writer.key("type");
  writer.string(tag);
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
          if constexpr (kFlattenedKind<Kind>) {
            object.update(Kind::tree(member));
          } else if (!(field.has(left_out) && Kind::absent(member))) {
            object[std::string(field.name)] = Kind::tree(member);
          }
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

// Where a value holds more than one record's members (a union's tag): the
// array's leading elements and the object member that are not the record's.
struct RecordPart {
  size_t items_from = 0;
  std::string_view passed_key = {};
};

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

// Binds under the rules of a command body (unknown keys, repeats and surplus
// elements refused; at most 64 fields), the messages naming "struct <name>".
Result<BoundFields, JsonReadError> bind_strict(const JsonContent& value, std::span<const FieldSpec> object,
                                               std::span<const FieldSpec> array, std::string_view struct_name);

// "invalid length <given>, expected <fields> elements in sequence" (or
// "fewer elements in array" from a value tree).
JsonReadError surplus_error(size_t given, size_t fields, ContentSource source);

struct AsMetRules {
  ContentSource source;
  RepeatedFields repeats;
  UnknownFields unknown;
  ShortArrays short_arrays = ShortArrays::as_met;
  // Fields not given are handed to `read` as nullptr too (a reader that
  // resets its members itself).
  bool hand_absent = false;
  RecordPart part = {};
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
Result<DescribedRecord<D>, JsonReadError> read_record_part(const JsonContent& value, ContentSource source,
                                                           RecordPart part) {
  namespace detail = record_codec_detail;
  static_cast<void>(&kDescribedRegistered<D>);
  static_assert(D.order == ReadOrder::as_met, "a part of a value is read as met");
  using Specs = DescribedSpecs<D>;
  DescribedRecord<D> record;
  MORVEX_TRY(detail::read_values_as_met(
      value, Specs::object, Specs::array, D.name,
      detail::AsMetRules{source, D.repeated, D.unknown_fields, D.short_arrays, false, part},
      [&](size_t at, const JsonContent* item) { return detail::read_at<D>(record, at, item, source); }));
  return record;
}

template <const auto& D>
Result<DescribedRecord<D>, JsonReadError> read_record(const JsonContent& value, ContentSource source) {
  namespace detail = record_codec_detail;
  static_cast<void>(&kDescribedRegistered<D>);
  static_assert(std::remove_cvref_t<decltype(D)>::kFieldCount <= 64, "fields are tracked in one 64-bit set");
  if constexpr (has_flattened_field(D)) {
    return read_flattened_record<D>(value, source);
  } else if constexpr (D.order == ReadOrder::bound) {
    using Specs = DescribedSpecs<D>;
    DescribedRecord<D> record;
    const bool positional = value.kind == JsonContent::Kind::sequence;
    auto bind = [&] {
      if constexpr (D.unknown_fields == UnknownFields::refused) {
        return detail::bind_strict(value, Specs::object, Specs::array, D.name);
      } else {
        return bind_record_fields(value, positional ? std::span<const FieldSpec>(Specs::array)
                                                    : std::span<const FieldSpec>(Specs::object),
                                  D.name, source, D.repeated);
      }
    };
    if constexpr (D.long_arrays == LongArrays::values_first) {
      if (positional && item_count(value) > Specs::array.size()) {
        // Only on the failure path: the leading elements are read as a
        // record of their own, then the surplus is refused.
        std::vector<JsonContent> made;
        const auto leading = leading_items(value, Specs::array.size(), made);
        JsonContent head = JsonContent::sequence(std::vector<JsonContent>(leading.begin(), leading.end()));
        MORVEX_TRY(read_record<D>(head, source));
        return std::unexpected(detail::surplus_error(sequence_length(value), Specs::array.size(), source));
      }
    }
    MORVEX_ASSIGN_OR_RETURN(BoundFields bound, bind());
    MORVEX_TRY(std::apply(
        [&](const auto&... f) -> detail::Status {
          size_t at = 0;
          detail::Status status;
          static_cast<void>(((status = detail::read_member(f, record, bound[at++], source), status.has_value()) && ...));
          return status;
        },
        D.fields));
    return record;
  } else {
    return read_record_part<D>(value, source, RecordPart{});
  }
}

template <const auto& D>
Result<DescribedRecord<D>, JsonReadError> read_record_tree(const nlohmann::json& tree) {
  return read_record<D>(from_value_tree(tree), ContentSource::value_tree);
}

// A nested record through its description rather than its own members (a
// record whose header keeps codecs of its own, or declares none).
template <const auto& D>
struct DescribedKind {
  using Record = DescribedRecord<D>;
  static Result<Record, JsonReadError> read(const JsonContent& value, ContentSource source) {
    return read_record<D>(value, source);
  }
  template <class W>
  static void write(W& writer, const Record& record) { write_record<D>(writer, record); }
  static nlohmann::json tree(const Record& record) { return record_tree<D>(record); }
  static bool absent(const Record&) { return false; }
  static Record sample(uint64_t seed);
};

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
DescribedRecord<D> DescribedKind<D>::sample(uint64_t seed) {
  return sample_record<D>(seed);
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

// The member names a command body's reader takes, for the command reader to
// judge each member as it is met: one the body refuses is never built. That
// holds only for a body that refuses every other name and reads no member
// into a flattened record, which every command body is.
template <const auto& D>
std::span<const FieldSpec> accepted_body_fields() {
  static_assert(D.unknown_fields == UnknownFields::refused, "a command body refuses names it does not take");
  static_assert(!has_flattened_field(D), "a command body reads no flattened member");
  return DescribedSpecs<D>::judged;
}

// A round trip draws in each record's sample maker, its equality and both
// readers: about a third of a described record's compile, for a self-check
// only the C++ tests call. A build configured without them
// (MORVEX_RECORD_ROUND_TRIPS=0, from MORVEX_CXX_TESTS) still registers every
// record with its fields, for the command reference, and its round trip says
// it was left out instead of passing. The same value holds for every file of
// a build, so each record's registration is one definition.
template <const auto& D>
bool register_described() {
#if !defined(MORVEX_RECORD_ROUND_TRIPS) || MORVEX_RECORD_ROUND_TRIPS
  return register_record(DescribedRecordEntry{D.name, &round_trip_record<D>, &field_docs<D>});
#else
  return register_record(DescribedRecordEntry{D.name, &round_trip_left_out, &field_docs<D>});
#endif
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

// A command body: its writer (tag first), its reader of buffered content and
// the names that reader takes.
#define MORVEX_COMMAND_CODECS(Record, description, tag)                                                      \
  void Record::serialize(::morvex::core::json::JsonWriter& writer) const {                                   \
    ::morvex::core::json::write_tagged_record<description>(writer, tag, *this);                              \
  }                                                                                                          \
  ::morvex::Result<Record, ::morvex::core::json::JsonReadError> Record::deserialize(                          \
      const ::morvex::core::json::JsonContent& body) {                                                       \
    return ::morvex::core::json::read_record<description>(body, ::morvex::core::json::ContentSource::buffered); \
  }                                                                                                          \
  std::span<const ::morvex::core::json::FieldSpec> Record::accepted_fields() {                               \
    return ::morvex::core::json::accepted_body_fields<description>();                                       \
  }

// A part of a command body read on its own (MORVEX_COMMAND_MEMBERS): its writer and its
// reader of buffered content.
#define MORVEX_INPUT_RECORD_CODECS(Record, description)                                                      \
  void Record::serialize(::morvex::core::json::JsonWriter& writer) const {                                   \
    ::morvex::core::json::write_record<description>(writer, *this);                                          \
  }                                                                                                          \
  ::morvex::Result<Record, ::morvex::core::json::JsonReadError> Record::deserialize(                          \
      const ::morvex::core::json::JsonContent& value) {                                                      \
    return ::morvex::core::json::read_record<description>(value, ::morvex::core::json::ContentSource::buffered); \
  }

// A record whose header keeps its compact text writer (an inline template
// shared with the tree writer): its value tree and both readers.
#define MORVEX_RECORD_TREE_AND_READERS(Record, description)                                                   \
  nlohmann::json Record::to_value_tree() const { return ::morvex::core::json::record_tree<description>(*this); } \
  ::morvex::Result<Record, ::morvex::core::json::JsonReadError> Record::deserialize(                          \
      const ::morvex::core::json::JsonContent& value, ::morvex::core::json::ContentSource source) {           \
    return ::morvex::core::json::read_record<description>(value, source);                                    \
  }                                                                                                          \
  ::morvex::Result<Record, ::morvex::core::json::JsonReadError> Record::deserialize(const nlohmann::json& tree) { \
    return ::morvex::core::json::read_record_tree<description>(tree);                                        \
  }

// A record described beside its codec members, in one place. Inside the
// description `R` is the record and `kName` its name as the readers'
// messages give it (the record's own name; "variant Command::" and the
// record's name for a command body). MORVEX_FIELD(member[, options]) is the
// field whose JSON name is its member's, MORVEX_OPTIONAL(member) the same
// with the optional member rule. The description's holder lives in
// `scope`, a namespace of the record's file (the _IN forms: the file's own,
// whose helpers the description uses; else `record_descriptions`).
#define MORVEX_FIELD(member, ...) ::morvex::core::json::field(#member, &R::member __VA_OPT__(, ) __VA_ARGS__)
// The same for a member a body may leave out (none when absent or null).
#define MORVEX_OPTIONAL(member) MORVEX_FIELD(member, ::morvex::core::json::optional_member)

#define MORVEX_DESCRIPTION(scope, Record, name, ...) \
  namespace scope {                                  \
  struct Record##Description {                       \
    using R = Record;                                \
    static constexpr std::string_view kName = name;  \
    static constexpr auto kValue = __VA_ARGS__;      \
  };                                                 \
  }

// A record read and written through `describe<R>(kName, fields...)`, with
// both readers; _AS and _IN take the whole description.
#define MORVEX_DESCRIBED_RECORD_IN(scope, Record, ...) \
  MORVEX_DESCRIPTION(scope, Record, #Record, __VA_ARGS__) \
  MORVEX_RECORD_CODECS_WITH_TREE(Record, scope::Record##Description::kValue)
#define MORVEX_DESCRIBED_RECORD_AS(Record, ...) MORVEX_DESCRIBED_RECORD_IN(record_descriptions, Record, __VA_ARGS__)
#define MORVEX_DESCRIBED_RECORD(Record, ...) \
  MORVEX_DESCRIBED_RECORD_AS(Record, ::morvex::core::json::describe<R>(kName __VA_OPT__(, ) __VA_ARGS__))

// A part of a command body read on its own, from its whole description.
#define MORVEX_DESCRIBED_INPUT_RECORD_IN(scope, Record, ...) \
  MORVEX_DESCRIPTION(scope, Record, #Record, __VA_ARGS__)   \
  MORVEX_INPUT_RECORD_CODECS(Record, scope::Record##Description::kValue)

// A command body, strict as command<R>(kName, fields...) reads one; _AS and
// _IN take the whole description.
#define MORVEX_DESCRIBED_COMMAND_IN(scope, Record, tag, ...)                   \
  MORVEX_DESCRIPTION(scope, Record, "variant Command::" #Record, __VA_ARGS__) \
  MORVEX_COMMAND_CODECS(Record, scope::Record##Description::kValue, tag)
#define MORVEX_DESCRIBED_COMMAND_AS(Record, tag, ...) \
  MORVEX_DESCRIBED_COMMAND_IN(record_descriptions, Record, tag, __VA_ARGS__)
#define MORVEX_DESCRIBED_COMMAND(Record, tag, ...) \
  MORVEX_DESCRIBED_COMMAND_AS(Record, tag, ::morvex::core::json::command<R>(kName __VA_OPT__(, ) __VA_ARGS__))

// The four codec members of a record template Record<T>, from its
// description template.
#define MORVEX_GENERIC_RECORD_CODECS(Record, description)                                                      \
  template <class T>                                                                                           \
  void Record<T>::serialize(::morvex::core::json::JsonWriter& writer) const {                                  \
    ::morvex::core::json::write_record<description<T>>(writer, *this);                                         \
  }                                                                                                            \
  template <class T>                                                                                           \
  nlohmann::json Record<T>::to_value_tree() const {                                                            \
    return ::morvex::core::json::record_tree<description<T>>(*this);                                          \
  }                                                                                                            \
  template <class T>                                                                                           \
  ::morvex::Result<Record<T>, ::morvex::core::json::JsonReadError> Record<T>::deserialize(                     \
      const ::morvex::core::json::JsonContent& value, ::morvex::core::json::ContentSource source) {            \
    return ::morvex::core::json::read_record<description<T>>(value, source);                                   \
  }                                                                                                            \
  template <class T>                                                                                           \
  ::morvex::Result<Record<T>, ::morvex::core::json::JsonReadError> Record<T>::deserialize(                     \
      const nlohmann::json& tree) {                                                                            \
    return ::morvex::core::json::read_record_tree<description<T>>(tree);                                       \
  }
