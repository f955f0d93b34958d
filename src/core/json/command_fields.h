// The field helpers a command body described in the frame is written with
// (record_description.h gives the body rules: as_met_body reads a body
// strictly and in text order, each value judged where its member or element
// is met, unknown members, repeats and surplus elements refused, missing
// required fields reported after the last member). A body is written as the
// IPC client sends it: "type" first, then the members in declaration order,
// an absent optional member left out, `force` only when true. Every family's
// bodies take these from here, so there is one frame for command bodies.
//
// API:
//   command<Record>("variant Command::Name", fields...)   the strict description (as_met_body)
//   force_field(&Record::force)     `force`: default false, null refused, written only when true
//   TextWrittenKind<R[, read]>      a nested record that has a text writer and a reader (R::deserialize
//                                   or `read`) but no tree of its own: its tree is its text read back
//                                   (round trips only)
//   inherited<Record>(name, &Base::member[, rules])   a field of a member Record inherits
// The codecs come from MORVEX_COMMAND_CODECS (record_codec.h).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json/json_parser.h"
#include "core/json/record_codec.h"

namespace morvex::core::json {

template <class Record, class... Fields>
constexpr auto command(std::string_view variant, Fields... fields) {
  return as_met_body(describe<Record>(variant, fields...));
}

// false is the default and is never written.
struct ForceKind : ScalarKind<bool> {
  static bool absent(bool force) { return !force; }
};

template <class Record>
constexpr auto force_field(bool Record::*member) {
  return field<ForceKind>("force", member, defaulted | null_is_value | optional_member);
}

template <class Record, class Kind = void, class Member, class Base>
  requires std::is_base_of_v<Base, Record>
constexpr auto inherited(std::string_view name, Member Base::*member, FieldRule rules = no_rule) {
  return field<Kind, Record, Member>(name, static_cast<Member Record::*>(member), rules);
}

template <class R, Result<R, JsonReadError> (*Read)(const JsonContent&) = &R::deserialize>
struct TextWrittenKind {
  static Result<R, JsonReadError> read(const JsonContent& value, ContentSource) { return Read(value); }
  static void write(JsonWriter& writer, const R& record) { record.serialize(writer); }
  static void write(JsonTreeWriter& writer, const R& record) { writer.value_tree(tree(record)); }
  static nlohmann::json tree(const R& record) {
    std::string text;
    JsonWriter writer(text);
    record.serialize(writer);
    auto tree = parse_value_tree(text);
    return tree ? std::move(*tree) : nlohmann::json();
  }
  static bool absent(const R&) { return false; }
  static R sample(uint64_t) { return R{}; }
};

}  // namespace morvex::core::json
