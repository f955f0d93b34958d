// The skeleton every layer's error class is built on, so each class writes
// only what is its own (its kinds, fields, messages and codes):
//
//   SharedErrorPayload<Kind, Payload>  the kind inline and every field in one
//       shared immutable block, so a copy is a reference-count increment and
//       a Result carrying the error stays small; a kind without fields keeps
//       no block and reads its fields as their neutral values.
//   ErrorSourceLookup<Derived>  `source_as<E>()` and `find_source<E>()` over
//       the class's own `source()`: a shared LowerLayerError link (walked
//       down the chain) or a variant of the lower errors it can wrap.
//   set_field / SharedErrorPayload::with  a factory names the fields it
//       writes, one `set_field(&Payload::member, value)` each, and nothing else.
//   kind_row / rows_follow_kinds  a class's per-kind facts (names, codes,
//       message prefixes, the fields a kind carries) as one table, a row per
//       kind in the kind's order, checked at compile time.
//   DebugFields, cat_text, quoted_text  the pieces every class's debug form
//       and messages are assembled from; variant_source_text/_debug print
//       whichever lower error a variant source holds.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error_chain.h"

namespace morvex::core {

template <class Kind, class Payload>
class SharedErrorPayload {
 public:
  // A kind without fields.
  explicit SharedErrorPayload(Kind kind) : kind_(kind) {}
  SharedErrorPayload(Kind kind, Payload payload)
      : kind_(kind), payload_(std::make_shared<const Payload>(std::move(payload))) {}

  // The payload `fill` writes into a fresh, neutral block.
  template <class Fill>
    requires std::invocable<Fill&, Payload&>
  static SharedErrorPayload filled(Kind kind, Fill&& fill) {
    Payload payload{};
    fill(payload);
    return SharedErrorPayload(kind, std::move(payload));
  }

  // The payload the setters write into a fresh, neutral block; a kind made
  // without setters keeps no block.
  template <class... Setters>
    requires(std::invocable<Setters&, Payload&> && ...)
  static SharedErrorPayload with(Kind kind, Setters&&... setters) {
    if constexpr (sizeof...(Setters) == 0) {
      return SharedErrorPayload(kind);
    } else {
      Payload payload{};
      (setters(payload), ...);
      return SharedErrorPayload(kind, std::move(payload));
    }
  }

  // The shape most kinds share: a static reason, and the lower error when
  // there is one.
  static SharedErrorPayload with_reason(Kind kind, std::string_view reason) {
    Payload payload{};
    payload.reason = reason;
    return SharedErrorPayload(kind, std::move(payload));
  }
  template <class Source>
  static SharedErrorPayload with_reason(Kind kind, std::string_view reason, Source source) {
    Payload payload{};
    payload.reason = reason;
    payload.source = std::move(source);
    return SharedErrorPayload(kind, std::move(payload));
  }

  Kind kind() const { return kind_; }
  // The fields; neutral ones for a kind made without any.
  const Payload& payload() const {
    static const Payload kNeutral{};
    return payload_ ? *payload_ : kNeutral;
  }

  // Kind and fields compared; a source held by pointer compares by identity.
  bool operator==(const SharedErrorPayload& other) const {
    return kind_ == other.kind_ && payload() == other.payload();
  }

 private:
  Kind kind_;
  std::shared_ptr<const Payload> payload_;
};

template <class Derived>
class ErrorSourceLookup {
 public:
  // The source as its concrete type, when it is one.
  template <class E>
  const E* source_as() const {
    using Source = std::remove_cvref_t<decltype(self().source())>;
    if constexpr (requires(const Source& source) { std::get_if<E>(&source); })
      return std::get_if<E>(&self().source());
    else
      return error_source_as<E>(self().source().get());
  }
  // The first error of type E along the chain of sources below this error.
  template <class E>
  const E* find_source() const {
    return find_in_error_chain<E>(self().source().get());
  }

 protected:
  ErrorSourceLookup() = default;

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }
};

// Writes `value` into one field of a payload; used at once by
// SharedErrorPayload::with, so holding the value by reference is safe.
template <class Payload, class T, class V>
auto set_field(T Payload::*member, V&& value) {
  return [member, &value](Payload& payload) { payload.*member = std::forward<V>(value); };
}

// The row of `kind` in a table of one row per kind in the kind's order; a
// value past the table reads the last row.
template <class Row, std::size_t N, class Kind>
constexpr const Row& kind_row(const Row (&rows)[N], Kind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return rows[index < N ? index : N - 1];
}
// Whether the table holds exactly `kind_count` rows, each at its kind's place,
// so that kind_row reads the right one: every table is checked with it.
template <class Row, std::size_t N>
constexpr bool rows_follow_kinds(const Row (&rows)[N], std::size_t kind_count) {
  if (N != kind_count) return false;
  for (std::size_t i = 0; i < N; ++i)
    if (static_cast<std::size_t>(rows[i].kind) != i) return false;
  return true;
}

// The parts joined, for messages built from static phrases and fields.
inline std::string cat_text(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (std::string_view part : parts) out += part;
  return out;
}

// A text field as the debug forms print it: in double quotes, with quotes and
// backslashes escaped.
inline std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The message, or the debug form, of whichever lower error a variant source
// holds; `none` for an empty one (std::monostate).
template <class... Errors>
std::string variant_source_text(const std::variant<Errors...>& source, std::string_view none = {}) {
  return std::visit(
      [&](const auto& error) -> std::string {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(error)>, std::monostate>)
          return std::string(none);
        else
          return error.to_string();
      },
      source);
}
template <class... Errors>
std::string variant_source_debug(const std::variant<Errors...>& source, std::string_view none = "None") {
  return std::visit(
      [&](const auto& error) -> std::string {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(error)>, std::monostate>)
          return std::string(none);
        else
          return error.debug_string();
      },
      source);
}

// The debug form of an error: "Variant { name: value, ... }", or the bare
// variant name when it prints no field.
class DebugFields {
 public:
  explicit DebugFields(std::string_view variant) : variant_(variant) {}

  DebugFields& add(std::string_view name, std::string_view value) {
    if (!body_.empty()) body_ += ", ";
    body_ += name;
    body_ += ": ";
    body_ += value;
    return *this;
  }
  DebugFields& add_quoted(std::string_view name, std::string_view text) { return add(name, quoted_text(text)); }
  DebugFields& add_number(std::string_view name, uint64_t value) { return add(name, std::to_string(value)); }
  // "Some(<shown>)" or "None".
  template <class T, class Show>
  DebugFields& add_optional(std::string_view name, const std::optional<T>& value, Show&& show) {
    return add(name, value ? "Some(" + std::string(show(*value)) + ")" : std::string("None"));
  }
  // The source of an error: "Some(<its debug form>)" or "None".
  template <class Source>
  DebugFields& add_source(std::string_view name, const Source& source) {
    return add(name, source ? "Some(" + source->debug_string() + ")" : std::string("None"));
  }

  std::string finish() const {
    std::string out(variant_);
    if (body_.empty()) return out;
    return out + " { " + body_ + " }";
  }

 private:
  std::string_view variant_;
  std::string body_;
};

}  // namespace morvex::core
