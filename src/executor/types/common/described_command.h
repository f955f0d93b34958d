// A command body described once (core/json/record_description.h), for the
// families whose bodies are declared in the frame directly. A body is read
// strictly and in text order: each value judged when its member or element is
// met, unknown members, repeats and surplus elements refused, missing required
// fields reported after the last member. It is written as the IPC client
// sends it: "type" first, then the members in declaration order, an absent
// optional member left out, `force` only when true.
//
// API:
//   command<Record>("variant Command::Name", fields...)   the strict description (the frame's as_met_body)
//   force_field(&Record::force)     `force`: default false, null refused, written only when true
//   TextWrittenKind<R[, read]>      a nested record that has a text writer and a reader (R::deserialize
//                                   or `read`) but no tree of its own: its tree is its text read back
//                                   (round trips only)
//   inherited<Record>(name, &Base::member[, rules])   a field of a member Record inherits
// The codecs come from the frame's MORVEX_COMMAND_CODECS.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json/json_parser.h"
#include "core/json/record_codec.h"

namespace morvex::executor::types::common::described_command {

namespace cj = core::json;

template <class Record, class... Fields>
constexpr auto command(std::string_view variant, Fields... fields) {
  return cj::as_met_body(cj::describe<Record>(variant, fields...));
}

// false is the default and is never written.
struct ForceKind : cj::ScalarKind<bool> {
  static bool absent(bool force) { return !force; }
};

template <class Record>
constexpr auto force_field(bool Record::*member) {
  return cj::field<ForceKind>("force", member, cj::defaulted | cj::null_is_value | cj::optional_member);
}

template <class Record, class Kind = void, class Member, class Base>
  requires std::is_base_of_v<Base, Record>
constexpr auto inherited(std::string_view name, Member Base::*member, cj::FieldRule rules = cj::no_rule) {
  return cj::field<Kind, Record, Member>(name, static_cast<Member Record::*>(member), rules);
}

template <class R, Result<R, cj::JsonReadError> (*Read)(const cj::JsonContent&) = &R::deserialize>
struct TextWrittenKind {
  static Result<R, cj::JsonReadError> read(const cj::JsonContent& value, cj::ContentSource) { return Read(value); }
  static void write(cj::JsonWriter& writer, const R& record) { record.serialize(writer); }
  static void write(cj::JsonTreeWriter& writer, const R& record) { writer.value_tree(tree(record)); }
  static nlohmann::json tree(const R& record) {
    std::string text;
    cj::JsonWriter writer(text);
    record.serialize(writer);
    auto tree = cj::parse_value_tree(text);
    return tree ? std::move(*tree) : nlohmann::json();
  }
  static bool absent(const R&) { return false; }
  static R sample(uint64_t) { return R{}; }
};

}  // namespace morvex::executor::types::common::described_command
