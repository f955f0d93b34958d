// The relative path of an object inside a manifest. A clone writes objects
// under these paths, so the parse refuses anything that could leave the
// dataset's directory: a leading `/`, a `..` segment, a backslash (a
// separator elsewhere), a NUL byte, empty segments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvex::hub::protocol {

class ObjectPathParseError {
 public:
  enum class Kind : uint8_t { empty, too_long, leading_slash, backslash, dot_dot_segment, empty_segment, nul_byte };

  explicit ObjectPathParseError(Kind kind, size_t number = 0) : kind_(kind), number_(number) {}

  Kind kind() const { return kind_; }
  // The length (too_long) or the offset of the first NUL (nul_byte).
  size_t number() const { return number_; }

  std::string to_string() const;
  bool operator==(const ObjectPathParseError&) const = default;

 private:
  Kind kind_;
  size_t number_;
};

class ObjectPath {
 public:
  // `object`: only so that records can be built member by member by their readers.
  ObjectPath() : text_("object") {}
  static constexpr size_t kMaxLength = 4096;

  static Result<ObjectPath, ObjectPathParseError> parse(std::string_view text);

  const std::string& text() const { return text_; }
  std::string to_string() const { return text_; }
  bool operator==(const ObjectPath&) const = default;
  auto operator<=>(const ObjectPath&) const = default;

 private:
  explicit ObjectPath(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace morvex::hub::protocol

template <>
struct std::hash<morvex::hub::protocol::ObjectPath> {
  size_t operator()(const morvex::hub::protocol::ObjectPath& path) const noexcept {
    return std::hash<std::string>()(path.text());
  }
};
