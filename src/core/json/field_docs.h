// A described record's fields as a reader of the documentation sees them:
// the JSON name, a type in words, and whether the field must be given, may
// be left out (none), or keeps a default. Built from the description itself
// (record_description.h), so the command reference cannot drift from what
// the readers accept.
//
// Type words: "string", "u8", "u32", "u64", "i64", "f64", "bool",
// "any JSON value", "list of <type>", "one of `a`, `b`" for an enumeration
// written as its name, and the record's own C++ name for a nested record
// (a described one is listed with its fields in the reference). A field kind
// of its own may name its type with `static constexpr std::string_view
// kTypeName`; otherwise the member's type gives the words.
//
// API:
//   FieldDoc{name, type, presence, default_text}   (record_registry.h)
//   field_docs<D>()            the fields of description D in declaration order
//   kind_type_words<Kind, Member>()   the type words of one field
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/field_kinds.h"
#include "core/json/json_writer.h"
#include "core/json/record_description.h"
#include "core/json/record_flattening.h"
#include "core/json/record_registry.h"

namespace morvex::core::json {

namespace field_docs_detail {

// The unqualified name of T as the compiler spells it ("Bytes" for
// morvex::executor::types::common::Bytes), template arguments dropped.
template <class T>
constexpr std::string_view short_type_name() {
  std::string_view text = __PRETTY_FUNCTION__;
  const size_t start = text.find("T = ");
  if (start == std::string_view::npos) return "value";
  text.remove_prefix(start + 4);
  size_t end = 0;
  int depth = 0;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (depth == 0 && (c == ';' || c == ']')) break;
  }
  text = text.substr(0, end);
  if (const size_t angle = text.find('<'); angle != std::string_view::npos) text = text.substr(0, angle);
  if (const size_t colon = text.rfind("::"); colon != std::string_view::npos) text.remove_prefix(colon + 2);
  return text;
}

template <class T>
inline constexpr bool kIsVector = false;
template <class T>
inline constexpr bool kIsVector<std::vector<T>> = true;

template <class T>
inline constexpr bool kIsMap = false;
template <class K, class V, class C, class A>
inline constexpr bool kIsMap<std::map<K, V, C, A>> = true;

template <class T>
inline constexpr bool kIsSharedPointer = false;
template <class T>
inline constexpr bool kIsSharedPointer<std::shared_ptr<T>> = true;

template <class Member>
std::string member_type_words() {
  using T = std::remove_cvref_t<Member>;
  if constexpr (kIsOptional<T> || kIsSharedPointer<T>) {
    return member_type_words<std::remove_cvref_t<decltype(*std::declval<T>())>>();
  } else if constexpr (kIsMap<T>) {
    return "map of " + member_type_words<typename T::key_type>() + " to " +
           member_type_words<typename T::mapped_type>();
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return "any JSON value";
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return "string";
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    return "u16";
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return "i32";
  } else if constexpr (kIsVector<T> && !std::is_same_v<T, std::vector<uint8_t>>) {
    return "list of " + member_type_words<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    return "u8";
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return "u32";
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return "u64";
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return "i64";
  } else if constexpr (std::is_same_v<T, float>) {
    return "f32";
  } else if constexpr (std::is_same_v<T, double>) {
    return "f64";
  } else if constexpr (std::is_same_v<T, JsonContent>) {
    return "any JSON value";
  } else {
    return std::string(short_type_name<T>());
  }
}

inline std::string quoted_names(size_t count, auto name_at) {
  std::string words = "one of ";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) words += ", ";
    words += "`" + std::string(name_at(i)) + "`";
  }
  return words;
}

template <class Kind>
struct KindWords {
  template <class Member>
  static std::string words() {
    if constexpr (requires { Kind::kTypeName; }) {
      return std::string(Kind::kTypeName);
    } else if constexpr (std::is_base_of_v<ContentKind, Kind>) {
      return "any JSON value";
    } else {
      return member_type_words<Member>();
    }
  }
};

template <class Inner>
struct KindWords<OptionalKind<Inner>> {
  template <class Member>
  static std::string words() {
    using T = std::remove_cvref_t<Member>;
    if constexpr (kIsOptional<T>) {
      return KindWords<Inner>::template words<typename T::value_type>();
    } else {
      return KindWords<Inner>::template words<Member>();
    }
  }
};

template <class Inner>
struct KindWords<ListKind<Inner>> {
  template <class Member>
  static std::string words() {
    using T = std::remove_cvref_t<Member>;
    if constexpr (kIsVector<T>) {
      return "list of " + KindWords<Inner>::template words<typename T::value_type>();
    } else {
      return "list of " + KindWords<Inner>::template words<Member>();
    }
  }
};

template <class E, const auto& Names>
struct KindWords<UnitVariantKind<E, Names>> {
  template <class Member>
  static std::string words() {
    return quoted_names(Names.size(), [](size_t i) { return Names[i]; });
  }
};

template <class E, auto Read, auto Name, size_t Count>
struct KindWords<NamedEnumKind<E, Read, Name, Count>> {
  template <class Member>
  static std::string words() {
    return quoted_names(Count, [](size_t i) { return Name(static_cast<E>(i)); });
  }
};

template <class Field>
FieldDoc field_doc(const Field& field) {
  using Kind = typename Field::kind;
  using Member = typename Field::member_type;
  using Record = typename Field::record_type;
  FieldDoc doc;
  doc.name = std::string(field.name);
  doc.type = KindWords<Kind>::template words<Member>();
  if constexpr (kFlattenedKind<Kind>) {
    doc.presence = FieldPresence::flattened;
  } else if (field.has(defaulted)) {
    doc.presence = FieldPresence::defaulted;
    if constexpr (std::is_default_constructible_v<Record>) {
      const Record fresh{};
      JsonWriter writer(doc.default_text);
      Kind::write(writer, fresh.*field.member);
    }
  } else if (!field.required()) {
    doc.presence = FieldPresence::optional;
  }
  return doc;
}

}  // namespace field_docs_detail

template <class Kind, class Member>
std::string kind_type_words() {
  return field_docs_detail::KindWords<Kind>::template words<Member>();
}

template <const auto& D>
std::vector<FieldDoc> field_docs() {
  std::vector<FieldDoc> docs;
  std::apply([&](const auto&... f) { (docs.push_back(field_docs_detail::field_doc(f)), ...); }, D.fields);
  return docs;
}

}  // namespace morvex::core::json
