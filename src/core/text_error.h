// The error of a small parser in core whose only content is its fixed
// message (a date-time, a semantic version, a URL). The tag keeps each
// parser's error a type of its own, so layers above tell them apart.
#pragma once

#include <string>
#include <utility>

namespace morvex::core {

template <class Tag>
class TextError {
 public:
  explicit TextError(std::string message) : message_(std::move(message)) {}
  const std::string& to_string() const { return message_; }
  bool operator==(const TextError&) const = default;

 private:
  std::string message_;
};

}  // namespace morvex::core
