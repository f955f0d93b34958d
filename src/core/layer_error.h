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
#pragma once

#include <concepts>
#include <memory>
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

}  // namespace morvex::core
