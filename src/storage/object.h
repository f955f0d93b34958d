// ObjectName and ObjectPrefix: the database-relative names under which every
// piece of stored state lives. Backends store and list objects by these names
// only, so the validation here is what keeps a name from escaping the database
// root or aliasing another object (no absolute names, no '.' or '..'
// components, no empty components, a small fixed byte set).
//
// All types here are immutable values; any thread may use them freely.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvex::storage {

// Longest accepted name, in bytes (inclusive).
inline constexpr size_t kMaxObjectNameBytes = 1024;

// The reason a text is not a valid object name.
class ObjectNameError {
 public:
  enum class Kind : uint8_t {
    Empty,
    TooLong,
    Absolute,
    EmptyComponent,
    TraversalComponent,
    TrailingSlash,
    InvalidByte,
  };

  static ObjectNameError empty() { return ObjectNameError(Kind::Empty); }
  static ObjectNameError too_long(size_t actual) {
    ObjectNameError e(Kind::TooLong);
    e.actual_ = actual;
    return e;
  }
  static ObjectNameError absolute() { return ObjectNameError(Kind::Absolute); }
  static ObjectNameError empty_component() { return ObjectNameError(Kind::EmptyComponent); }
  static ObjectNameError traversal_component() { return ObjectNameError(Kind::TraversalComponent); }
  static ObjectNameError trailing_slash() { return ObjectNameError(Kind::TrailingSlash); }
  static ObjectNameError invalid_byte(uint8_t byte) {
    ObjectNameError e(Kind::InvalidByte);
    e.byte_ = byte;
    return e;
  }

  Kind kind() const { return kind_; }
  // TooLong: the text's length and the limit.
  size_t actual() const { return actual_; }
  size_t max() const { return kMaxObjectNameBytes; }
  // InvalidByte: the first byte outside the allowed set.
  uint8_t byte() const { return byte_; }

  std::string to_string() const;
  std::string debug_string() const;

  bool operator==(const ObjectNameError&) const = default;

 private:
  explicit ObjectNameError(Kind kind) : kind_(kind) {}

  Kind kind_;
  size_t actual_ = 0;
  uint8_t byte_ = 0;
};

std::string_view name(ObjectNameError::Kind kind);
inline std::string to_string(const ObjectNameError& e) { return e.to_string(); }
inline std::string debug_string(const ObjectNameError& e) { return e.debug_string(); }

// The single validator behind names and prefixes. Names pass both flags true;
// prefixes pass both false, which accepts the empty text and a trailing '/'
// (an empty last component) but nothing else a name would refuse.
Result<void, ObjectNameError> validate_object_text(std::string_view text, bool reject_empty,
                                                   bool reject_trailing_slash);

// A validated object name: 1 to 1024 bytes of [A-Za-z0-9._/-], relative,
// without empty, "." or ".." components. Compares, orders and hashes bytewise.
class ObjectName {
 public:
  // Stores the text unchanged (no trimming or normalising) when it is valid.
  static Result<ObjectName, ObjectNameError> create(std::string text);
  static Result<ObjectName, ObjectNameError> create(std::string_view text) { return create(std::string(text)); }
  static Result<ObjectName, ObjectNameError> create(const char* text) { return create(std::string(text)); }

  const std::string& text() const { return text_; }
  std::string_view view() const { return text_; }
  size_t size() const { return text_.size(); }

  bool operator==(const ObjectName&) const = default;
  std::strong_ordering operator<=>(const ObjectName& other) const { return text_.compare(other.text_) <=> 0; }

 private:
  explicit ObjectName(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

inline std::string to_string(const ObjectName& name) { return name.text(); }
// `ObjectName("wal/0000000000000001")`
std::string debug_string(const ObjectName& name);

class LayoutError;
class ObjectPrefix;
Result<ObjectPrefix, LayoutError> object_prefix(std::span<const std::string_view> components);

// A listing prefix; always ends with '/'. Built only by object_prefix, so it
// always names a whole directory-like level and never a partial component.
class ObjectPrefix {
 public:
  const std::string& text() const { return text_; }
  std::string_view view() const { return text_; }

  // Plain bytewise starts-with.
  bool matches(const ObjectName& name) const { return name.view().starts_with(text_); }

  bool operator==(const ObjectPrefix&) const = default;
  std::strong_ordering operator<=>(const ObjectPrefix& other) const { return text_.compare(other.text_) <=> 0; }

 private:
  friend Result<ObjectPrefix, LayoutError> object_prefix(std::span<const std::string_view> components);
  explicit ObjectPrefix(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

inline std::string to_string(const ObjectPrefix& prefix) { return prefix.text(); }
// `ObjectPrefix("quarantine/b/")`
std::string debug_string(const ObjectPrefix& prefix);

}  // namespace morvex::storage

template <>
struct std::hash<morvex::storage::ObjectName> {
  size_t operator()(const morvex::storage::ObjectName& name) const noexcept {
    return std::hash<std::string_view>{}(name.view());
  }
};
