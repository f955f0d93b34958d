// The error chain every layer's error hangs its cause on: LowerLayerError,
// the type-erased link, and the helpers that make a link from a typed error
// and find a typed error again further down the chain. It lives in core so
// that each layer, and the engine above storage, reach it without depending
// on the layer that happened to define it first.
#pragma once

#include <concepts>
#include <memory>
#include <string>

namespace morvex::core {

// An error of a lower layer kept as the cause of a higher one. Immutable once
// made, so it is shared across copies.
class LowerLayerError {
 public:
  virtual ~LowerLayerError() = default;
  virtual std::string to_string() const = 0;
  virtual std::string debug_string() const { return to_string(); }
  // The next link of the error chain: this error's own shared source, when it
  // keeps one as a LowerLayerError; null at the end of the chain.
  virtual const LowerLayerError* next_in_chain() const { return nullptr; }
};

// Wraps any error that has a member to_string() as a LowerLayerError, without
// keeping its type (error_source_as cannot find it again).
template <class E>
std::shared_ptr<const LowerLayerError> attach_lower_error(E error) {
  struct Holder final : LowerLayerError {
    explicit Holder(E e) : error(std::move(e)) {}
    std::string to_string() const override { return error.to_string(); }
    E error;
  };
  return std::make_shared<const Holder>(std::move(error));
}

// The shared source of an error: any lower error, kept with its type so a
// caller can get the typed error back (`error_source_as<E>`).
template <class E>
class TypedErrorSource final : public LowerLayerError {
 public:
  explicit TypedErrorSource(E error) : error_(std::move(error)) {}
  std::string to_string() const override { return error_.to_string(); }
  std::string debug_string() const override { return error_.debug_string(); }
  const E& error() const { return error_; }
  const LowerLayerError* next_in_chain() const override {
    if constexpr (requires(const E& e) {
                    { e.source().get() } -> std::convertible_to<const LowerLayerError*>;
                  })
      return error_.source().get();
    else if constexpr (requires(const E& e) {
                         { e.publish_source().get() } -> std::convertible_to<const LowerLayerError*>;
                       })
      return error_.publish_source().get();  // the source lives in the error's shared payload
    else if constexpr (requires(const E& e) {
                         { e.attached_source().get() } -> std::convertible_to<const LowerLayerError*>;
                       })
      return error_.attached_source().get();
    else
      return nullptr;
  }

 private:
  E error_;
};

template <class E>
std::shared_ptr<const LowerLayerError> make_error_source(E error) {
  return std::make_shared<const TypedErrorSource<E>>(std::move(error));
}

// The error held by `source` as its concrete type, when it is one.
template <class E>
const E* error_source_as(const LowerLayerError* source) {
  const auto* typed = dynamic_cast<const TypedErrorSource<E>*>(source);
  return typed ? &typed->error() : nullptr;
}

// The first error of type E met walking the chain from `first` down through
// each link's own source; null when the chain holds none.
template <class E>
const E* find_in_error_chain(const LowerLayerError* first) {
  for (const LowerLayerError* link = first; link != nullptr; link = link->next_in_chain())
    if (const E* found = error_source_as<E>(link)) return found;
  return nullptr;
}

}  // namespace morvex::core
