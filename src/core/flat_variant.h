// FlatVariant: a value of one of many types, held in place and reached
// through one small table of operations per type.
//
// The standard variant keeps its alternatives in a recursive union. With the
// hundred-odd command records and result payloads, each construction, visit or
// destruction instantiated a chain of functions whose names each repeat the
// rest of the list: those names were nine tenths of the symbols, and most of
// the compile time, of every unit that built or read commands or results.
// Here a type costs one table and a few functions named after that type
// alone. The owner decides which types may be held, and with them the size
// and alignment; it asks for a type by name (`get_if<T>`, `holds<T>`).
//
// Like the standard variant it never holds nothing: a moved-from value holds
// its type's moved-from state until it is assigned or destroyed.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "core/result.h"

namespace morvex::core {

namespace flat_variant_detail {

struct Operations {
  void (*destroy)(void* value) noexcept;
  // Constructs at `to` from `from`, which keeps its moved-from state.
  void (*move_to)(void* to, void* from) noexcept;
  void (*copy_to)(void* to, const void* from);
  bool (*equal)(const void* left, const void* right);
};

template <class T>
struct OperationsOf {
  static void destroy(void* value) noexcept { static_cast<T*>(value)->~T(); }
  static void move_to(void* to, void* from) noexcept { ::new (to) T(std::move(*static_cast<T*>(from))); }
  static void copy_to(void* to, const void* from) { ::new (to) T(*static_cast<const T*>(from)); }
  static bool equal(const void* left, const void* right) {
    return *static_cast<const T*>(left) == *static_cast<const T*>(right);
  }
  // One table per type for the whole program (an inline variable), so its
  // address names the type held.
  static constexpr Operations kTable{&destroy, &move_to, &copy_to, &equal};
};

}  // namespace flat_variant_detail

template <size_t Size, size_t Align>
class FlatVariant {
 public:
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, FlatVariant>)
  explicit FlatVariant(T&& value) : operations_(&flat_variant_detail::OperationsOf<std::remove_cvref_t<T>>::kTable) {
    using Held = std::remove_cvref_t<T>;
    static_assert(sizeof(Held) <= Size && alignof(Held) <= Align, "the owner's size or alignment is too small");
    ::new (static_cast<void*>(storage_)) Held(std::forward<T>(value));
  }

  FlatVariant(const FlatVariant& other) : operations_(other.operations_) {
    operations_->copy_to(storage_, other.storage_);
  }
  FlatVariant(FlatVariant&& other) noexcept : operations_(other.operations_) {
    operations_->move_to(storage_, other.storage_);
  }
  FlatVariant& operator=(const FlatVariant& other) {
    if (this != &other) {
      FlatVariant copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  FlatVariant& operator=(FlatVariant&& other) noexcept {
    if (this != &other) {
      operations_->destroy(storage_);
      operations_ = other.operations_;
      operations_->move_to(storage_, other.storage_);
    }
    return *this;
  }
  ~FlatVariant() { operations_->destroy(storage_); }

  template <class T>
  bool holds() const noexcept {
    return operations_ == &flat_variant_detail::OperationsOf<T>::kTable;
  }
  template <class T>
  T* get_if() noexcept {
    return holds<T>() ? std::launder(reinterpret_cast<T*>(storage_)) : nullptr;
  }
  template <class T>
  const T* get_if() const noexcept {
    return holds<T>() ? std::launder(reinterpret_cast<const T*>(storage_)) : nullptr;
  }
  // For a value known to hold `T`; anything else is a bug.
  template <class T>
  T& get() {
    MORVEX_CHECK(holds<T>(), "flat variant does not hold the type asked for");
    return *get_if<T>();
  }
  template <class T>
  const T& get() const {
    MORVEX_CHECK(holds<T>(), "flat variant does not hold the type asked for");
    return *get_if<T>();
  }

  // Equal when both hold the same type and its values compare equal.
  friend bool operator==(const FlatVariant& left, const FlatVariant& right) {
    return left.operations_ == right.operations_ && left.operations_->equal(left.storage_, right.storage_);
  }

 private:
  const flat_variant_detail::Operations* operations_;
  alignas(Align) std::byte storage_[Size];
};

}  // namespace morvex::core
