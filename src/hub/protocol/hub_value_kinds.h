// How the hub's checked values sit in described records (core/json), and the
// read rules of the manifest's and the catalogue's records. Each value is
// a JSON string parsed when read, the parse error's text becoming the
// reader's error, and written back as its text. Date-times are RFC 3339
// strings; a record that holds one checks it is writable before it is
// written (see writable_date_time), so the kind's writer never meets one
// that is not.
#pragma once

#include <map>

#include "core/date_time.h"
#include "core/json/field_kinds.h"
#include "core/json/json_parser.h"
#include "core/json/record_description.h"
#include "hub/protocol/blake3_hasher.h"
#include "hub/protocol/branch_name.h"
#include "hub/protocol/dataset_name.h"
#include "hub/protocol/hash.h"
#include "hub/protocol/object_path.h"

namespace morvex::hub::protocol {

// A value of a type with `static parse(std::string_view)` read from a JSON string.
template <class T>
struct ParsedTextKind {
  static Result<T, core::json::JsonReadError> read(const core::json::JsonContent& value, core::json::ContentSource) {
    if (value.kind != core::json::JsonContent::Kind::string)
      return std::unexpected(
          core::json::JsonReadError(core::json::invalid_type_message(core::json::describe(value), "a string")));
    auto parsed = T::parse(value.text);
    if (!parsed) return std::unexpected(core::json::JsonReadError(parsed.error().to_string()));
    return *std::move(parsed);
  }
  template <class W>
  static void write(W& writer, const T& value) { writer.string(value.text()); }
  static nlohmann::json tree(const T& value) { return value.text(); }
  static bool absent(const T&) { return false; }
  static T sample(uint64_t seed);
};

template <>
inline Hash ParsedTextKind<Hash>::sample(uint64_t seed) { return hash_bytes(std::to_string(seed)); }
template <>
inline DatasetName ParsedTextKind<DatasetName>::sample(uint64_t seed) {
  return *DatasetName::parse("dataset-" + std::to_string(seed));
}
template <>
inline name::BranchName ParsedTextKind<name::BranchName>::sample(uint64_t seed) {
  return *name::BranchName::parse("team/b" + std::to_string(seed));
}
template <>
inline ObjectPath ParsedTextKind<ObjectPath>::sample(uint64_t seed) {
  return *ObjectPath::parse("data/part-" + std::to_string(seed) + ".bin");
}

// The reader's and writer's date-time: RFC 3339 text with its offset kept.
struct DateTimeKind {
  static Result<core::DateTime, core::json::JsonReadError> read(const core::json::JsonContent& value,
                                                                core::json::ContentSource) {
    if (value.kind != core::json::JsonContent::Kind::string)
      return std::unexpected(core::json::JsonReadError(
          core::json::invalid_type_message(core::json::describe(value), "a string")));
    auto parsed = core::parse_rfc3339(value.text);
    if (!parsed) return std::unexpected(core::json::JsonReadError(parsed.error().to_string()));
    return *parsed;
  }
  template <class W>
  static void write(W& writer, const core::DateTime& value) {
    auto text = core::format_rfc3339(value);
    if (text) {
      writer.string(*text);
    } else {
      writer.null();  // unreachable: writers check their date-times first
    }
  }
  static nlohmann::json tree(const core::DateTime& value) {
    auto text = core::format_rfc3339(value);
    return text ? nlohmann::json(*text) : nlohmann::json();
  }
  static bool absent(const core::DateTime&) { return false; }
  static core::DateTime sample(uint64_t seed) {
    return core::DateTime{static_cast<int32_t>(2000 + seed % 30), static_cast<uint8_t>(1 + seed % 12),
                          static_cast<uint8_t>(1 + seed % 28), static_cast<uint8_t>(seed % 24),
                          static_cast<uint8_t>(seed % 60), static_cast<uint8_t>(seed % 60),
                          static_cast<uint32_t>(seed * 1000), static_cast<int32_t>((seed % 3) * 3600)};
  }
};

// The manifest's records: values read as met, unknown and repeated keys refused.
template <class Description>
constexpr auto strict_record(Description description) {
  return description.read(core::json::ReadOrder::as_met)
      .repeats(core::json::RepeatedFields::refused)
      .unknown(core::json::UnknownFields::refused);
}

// The catalogue's records: values read as met, repeated keys refused,
// unknown keys skipped so a hub may add members.
template <class Description>
constexpr auto catalogue_record(Description description) {
  return description.read(core::json::ReadOrder::as_met).repeats(core::json::RepeatedFields::refused);
}

// A hub answer's body read as record R: exactly one JSON value followed only
// by white space, at most 127 levels deep.
template <class R>
Result<R, core::json::JsonReadError> read_answer(std::string_view body) {
  MORVEX_ASSIGN_OR_RETURN(const core::json::JsonContent content, core::json::parse_content(body));
  return R::deserialize(content, core::json::ContentSource::buffered);
}

// Whether a date-time can be written as RFC 3339; records that hold one check
// theirs before they are written.
inline Result<void, core::DateTimeError> writable_date_time(const core::DateTime& value) {
  MORVEX_TRY(core::format_rfc3339(value));
  return {};
}

// A free JSON value, held in the value tree's normal form (keys in byte
// order, a repeated key's last value), so that what is written reads back equal.
struct FreeValueKind {
  static Result<core::json::JsonContent, core::json::JsonReadError> read(const core::json::JsonContent& value,
                                                                         core::json::ContentSource) {
    return core::json::from_value_tree(core::json::to_value_tree(value));
  }
  template <class W>
  static void write(W& writer, const core::json::JsonContent& value) { writer.value_tree(core::json::to_value_tree(value)); }
  static nlohmann::json tree(const core::json::JsonContent& value) { return core::json::to_value_tree(value); }
  static bool absent(const core::json::JsonContent&) { return false; }
  static core::json::JsonContent sample(uint64_t seed) {
    return core::json::JsonContent::sequence({core::json::JsonContent::unsigned_integer(seed),
                                              core::json::JsonContent::string("free")});
  }
};

// A free JSON object (nothing else is accepted), held like FreeValueKind.
struct FreeObjectKind : FreeValueKind {
  static Result<core::json::JsonContent, core::json::JsonReadError> read(const core::json::JsonContent& value,
                                                                         core::json::ContentSource source) {
    if (value.kind != core::json::JsonContent::Kind::map)
      return std::unexpected(
          core::json::JsonReadError(core::json::invalid_type_message(core::json::describe(value), "a map")));
    return FreeValueKind::read(value, source);
  }
  static core::json::JsonContent sample(uint64_t seed) {
    return core::json::JsonContent::map({core::json::JsonEntry{"k" + std::to_string(seed), FreeValueKind::sample(seed)}});
  }
};

}  // namespace morvex::hub::protocol

namespace morvex::core::json {

template <>
struct ScalarKind<hub::protocol::Hash> : hub::protocol::ParsedTextKind<hub::protocol::Hash> {};
template <>
struct ScalarKind<hub::protocol::DatasetName> : hub::protocol::ParsedTextKind<hub::protocol::DatasetName> {};
template <>
struct ScalarKind<hub::protocol::name::BranchName>
    : hub::protocol::ParsedTextKind<hub::protocol::name::BranchName> {};
template <>
struct ScalarKind<hub::protocol::ObjectPath> : hub::protocol::ParsedTextKind<hub::protocol::ObjectPath> {};
template <>
struct ScalarKind<core::DateTime> : hub::protocol::DateTimeKind {};

}  // namespace morvex::core::json
