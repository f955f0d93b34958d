// The value kinds a described record's fields are made of: how one member is
// read from buffered content or a value tree, how it is written (through the
// compact text writer or the value-tree writer alike, which share one set of
// calls), whether it stands for "no value", and a sample for round trips.
// A record needing a kind of its own (an untagged enumeration, a union read
// by position) writes one struct with the same four statics and names it in
// its field; everything else picks its kind from the member type.
//
// API (each kind K for member type T):
//   K::read(value, source) -> Result<T>    value is never absent here
//   K::write(writer, member)               W: JsonWriter or JsonTreeWriter
//   K::tree(member)                        the member's value tree (as write would build it)
//   K::absent(member)                      true where an optional has no value
//   K::sample(seed)                        a value for generated round trips
// Kinds: ScalarKind<T> (text, integers, f64, bool), FlagKind (a bool left out when false), OptionalKind<K>,
//   ListKind<K>, KeyedMapKind<K> (an object read into a key-ordered map), NestedKind<R> (R::serialize / to_value_tree / deserialize),
//   UnitVariantKind<E, names> (an enumeration written as its name),
//   NamedEnumKind<E, read, name, count> (the same through the enumeration's own functions),
//   ContentKind (any JSON value, kept as buffered content),
//   TreeOrderedContentKind (the same in value-tree order), KindOf<T>
//   kRefusesContainers<K>                  K refuses any object or array by its kind alone
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_messages.h"
#include "core/json/json_read_error.h"
#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"

namespace morvex::core::json {

template <class T>
struct ScalarKind {};  // no scalar kind: KindOf looks further

template <>
struct ScalarKind<std::string> {
  static Result<std::string, JsonReadError> read(const JsonContent& value, ContentSource) { return read_string(value); }
  template <class W>
  static void write(W& writer, const std::string& value) { writer.string(value); }
  static nlohmann::json tree(const std::string& value) { return value; }
  static bool absent(const std::string&) { return false; }
  static std::string sample(uint64_t seed) { return "text " + std::to_string(seed); }
};

template <class Int, Result<Int, JsonReadError> (*Read)(const JsonContent&)>
struct IntegerKind {
  static Result<Int, JsonReadError> read(const JsonContent& value, ContentSource) { return Read(value); }
  template <class W>
  static void write(W& writer, Int value) {
    if constexpr (std::is_signed_v<Int>) {
      writer.signed_integer(value);
    } else {
      writer.unsigned_integer(value);
    }
  }
  static nlohmann::json tree(Int value) { return value; }
  static bool absent(Int) { return false; }
  static Int sample(uint64_t seed) { return static_cast<Int>(seed * 7 + 1); }
};

template <>
struct ScalarKind<uint64_t> : IntegerKind<uint64_t, read_u64> {};
template <>
struct ScalarKind<uint32_t> : IntegerKind<uint32_t, read_u32> {};
template <>
struct ScalarKind<uint8_t> : IntegerKind<uint8_t, read_u8> {};
template <>
struct ScalarKind<int64_t> : IntegerKind<int64_t, read_i64> {};

template <>
struct ScalarKind<double> {
  static Result<double, JsonReadError> read(const JsonContent& value, ContentSource) { return read_f64(value); }
  template <class W>
  static void write(W& writer, double value) { writer.floating(value); }
  static nlohmann::json tree(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(); }
  static bool absent(double) { return false; }
  static double sample(uint64_t seed) { return static_cast<double>(seed) + 0.5; }
};

template <>
struct ScalarKind<bool> {
  static Result<bool, JsonReadError> read(const JsonContent& value, ContentSource) { return read_bool(value); }
  template <class W>
  static void write(W& writer, bool value) { writer.boolean(value); }
  static nlohmann::json tree(bool value) { return value; }
  static bool absent(bool) { return false; }
  static bool sample(uint64_t seed) { return seed % 2 == 1; }
};

// A flag whose false is its default: with the left_out rule, written only
// when set.
struct FlagKind : ScalarKind<bool> {
  static bool absent(bool value) { return !value; }
};

// Null (or, in object form, a left-out key) is none.
template <class Inner>
struct OptionalKind {
  using Value = std::remove_cvref_t<decltype(*Inner::read(std::declval<const JsonContent&>(), ContentSource{}))>;
  static Result<std::optional<Value>, JsonReadError> read(const JsonContent& value, ContentSource source) {
    if (value.is_null()) return std::optional<Value>();
    MORVEX_ASSIGN_OR_RETURN(Value inner, Inner::read(value, source));
    return std::optional<Value>(std::move(inner));
  }
  template <class W>
  static void write(W& writer, const std::optional<Value>& value) {
    if (value) {
      Inner::write(writer, *value);
    } else {
      writer.null();
    }
  }
  static nlohmann::json tree(const std::optional<Value>& value) {
    return value ? Inner::tree(*value) : nlohmann::json(nullptr);
  }
  static bool absent(const std::optional<Value>& value) { return !value.has_value(); }
  static std::optional<Value> sample(uint64_t seed) {
    if (seed % 3 == 0) return std::nullopt;
    return Inner::sample(seed);
  }
};

// Kinds whose reader refuses an object or an array before looking into it,
// its message naming the kind only ("invalid type: sequence, expected u64"),
// so an empty one of the same kind is refused alike. Only the plain scalars
// and an optional of one: a kind of a record's own may read otherwise.
template <class Kind>
inline constexpr bool kRefusesContainers = false;
template <>
inline constexpr bool kRefusesContainers<ScalarKind<std::string>> = true;
template <>
inline constexpr bool kRefusesContainers<ScalarKind<uint64_t>> = true;
template <>
inline constexpr bool kRefusesContainers<ScalarKind<uint32_t>> = true;
template <>
inline constexpr bool kRefusesContainers<ScalarKind<uint8_t>> = true;
template <>
inline constexpr bool kRefusesContainers<ScalarKind<int64_t>> = true;
template <>
inline constexpr bool kRefusesContainers<ScalarKind<double>> = true;
template <>
inline constexpr bool kRefusesContainers<ScalarKind<bool>> = true;
template <>
inline constexpr bool kRefusesContainers<FlagKind> = true;
template <class Inner>
inline constexpr bool kRefusesContainers<OptionalKind<Inner>> = kRefusesContainers<Inner>;

template <class Inner>
struct ListKind {
  using Value = std::remove_cvref_t<decltype(*Inner::read(std::declval<const JsonContent&>(), ContentSource{}))>;
  static Result<std::vector<Value>, JsonReadError> read(const JsonContent& value, ContentSource source) {
    if (value.kind != JsonContent::Kind::sequence)
      return std::unexpected(JsonReadError(invalid_type_message(describe(value), "a sequence")));
    std::vector<Value> items;
    items.reserve(item_count(value));
    for (const JsonContent& item : items_of(value)) {
      MORVEX_ASSIGN_OR_RETURN(Value read, Inner::read(item, source));
      items.push_back(std::move(read));
    }
    return items;
  }
  template <class W>
  static void write(W& writer, const std::vector<Value>& items) {
    writer.begin_array();
    for (const Value& item : items) Inner::write(writer, item);
    writer.end_array();
  }
  static nlohmann::json tree(const std::vector<Value>& items) {
    nlohmann::json array = nlohmann::json::array();
    for (const Value& item : items) array.push_back(Inner::tree(item));
    return array;
  }
  static bool absent(const std::vector<Value>&) { return false; }
  static std::vector<Value> sample(uint64_t seed) { return {Inner::sample(seed), Inner::sample(seed + 1)}; }
};

// A JSON object read into a map ordered by key; a repeated key keeps its
// last value. `Inner` reads each value.
template <class Inner>
struct KeyedMapKind {
  using Value = std::remove_cvref_t<decltype(*Inner::read(std::declval<const JsonContent&>(), ContentSource{}))>;
  using Map = std::map<std::string, Value>;
  static Result<Map, JsonReadError> read(const JsonContent& value, ContentSource source) {
    if (value.kind != JsonContent::Kind::map)
      return std::unexpected(JsonReadError(invalid_type_message(describe(value), "a map")));
    Map map;
    for (const JsonEntry& entry : entries_of(value)) {
      MORVEX_ASSIGN_OR_RETURN(Value item, Inner::read(entry.value, source));
      map.insert_or_assign(entry.key, std::move(item));
    }
    return map;
  }
  template <class W>
  static void write(W& writer, const Map& map) {
    writer.begin_object();
    for (const auto& [key, item] : map) {
      writer.key(key);
      Inner::write(writer, item);
    }
    writer.end_object();
  }
  static nlohmann::json tree(const Map& map) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, item] : map) object[key] = Inner::tree(item);
    return object;
  }
  static bool absent(const Map&) { return false; }
  static Map sample(uint64_t seed) { return Map{{"k" + std::to_string(seed), Inner::sample(seed)}}; }
};

// A record with codecs of its own (described or not): its text writer, its
// value tree and its reader, with the content source passed down where the
// reader takes one.
template <class R>
struct NestedKind {
  static Result<R, JsonReadError> read(const JsonContent& value, ContentSource source) {
    if constexpr (requires { R::deserialize(value, source); }) {
      return R::deserialize(value, source);
    } else {
      return R::deserialize(value);  // reads the same from either source
    }
  }
  template <class W>
  static void write(W& writer, const R& record) {
    if constexpr (std::is_same_v<W, JsonWriter>) {
      record.serialize(writer);
    } else {
      writer.value_tree(record.to_value_tree());
    }
  }
  static nlohmann::json tree(const R& record) { return record.to_value_tree(); }
  static bool absent(const R&) { return false; }
  static R sample(uint64_t seed);  // defined with the record's description (record_description.h)
};

// An enumeration written as the name of its value, read from the name (or,
// as a unit variant, from a one-key map).
template <class E, const auto& Names>
struct UnitVariantKind {
  static Result<E, JsonReadError> read(const JsonContent& value, ContentSource source) {
    MORVEX_ASSIGN_OR_RETURN(size_t index, read_unit_variant(value, Names, source));
    return static_cast<E>(index);
  }
  template <class W>
  static void write(W& writer, E value) { writer.string(Names[static_cast<size_t>(value)]); }
  static nlohmann::json tree(E value) { return std::string(Names[static_cast<size_t>(value)]); }
  static bool absent(E) { return false; }
  static E sample(uint64_t seed) { return static_cast<E>(seed % Names.size()); }
};

// An enumeration with a reader and a name function of its own (read from the
// name or a one-key map, written as its name), for enumerations declared
// outside their records.
template <class E, auto Read, auto Name, size_t Count>
struct NamedEnumKind {
  static Result<E, JsonReadError> read(const JsonContent& value, ContentSource source) { return Read(value, source); }
  template <class W>
  static void write(W& writer, E value) { writer.string(Name(value)); }
  static nlohmann::json tree(E value) { return std::string(Name(value)); }
  static bool absent(E) { return false; }
  static E sample(uint64_t seed) { return static_cast<E>(seed % Count); }
};

// Any JSON value (a stored document, a payload), kept as buffered content:
// the text writer copies it as given, the tree writer rebuilds its tree (keys
// in byte order). A required member takes null as a value like any other.
struct ContentKind {
  static Result<JsonContent, JsonReadError> read(const JsonContent& value, ContentSource) { return value; }
  template <class W>
  static void write(W& writer, const JsonContent& value) {
    if constexpr (std::is_same_v<W, JsonWriter>) {
      writer.content(value);
    } else {
      writer.value_tree(to_value_tree(value));
    }
  }
  static nlohmann::json tree(const JsonContent& value) { return to_value_tree(value); }
  static bool absent(const JsonContent&) { return false; }
  static JsonContent sample(uint64_t seed) {
    return JsonContent::map({{"n", JsonContent::unsigned_integer(seed)}, {"s", JsonContent::string("v")}});
  }
};

// The same, held in value-tree form as read (object members in byte order,
// a repeated key settled), so a value compares equal whichever form it came
// from.
struct TreeOrderedContentKind : ContentKind {
  static Result<JsonContent, JsonReadError> read(const JsonContent& value, ContentSource) {
    if (value.kind != JsonContent::Kind::map && value.kind != JsonContent::Kind::sequence) return value;
    return from_value_tree(to_value_tree(value));
  }
};

// The kind a member type takes when its field names none.
template <class T>
struct KindFor {
  using type = NestedKind<T>;
};
template <class T>
  requires requires { ScalarKind<T>::read; }
struct KindFor<T> {
  using type = ScalarKind<T>;
};
template <>
struct KindFor<JsonContent> {
  using type = ContentKind;
};
template <class T>
struct KindFor<std::optional<T>> {
  using type = OptionalKind<typename KindFor<T>::type>;
};
template <class T>
struct KindFor<std::vector<T>> {
  using type = ListKind<typename KindFor<T>::type>;
};
template <class T>
using KindOf = typename KindFor<T>::type;

}  // namespace morvex::core::json
