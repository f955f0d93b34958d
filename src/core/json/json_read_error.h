// The error of every JSON reader: one message text, exactly as the caller
// passes it on (with " at line L column C" when it was found while reading
// text, without when it was found in already-buffered content).
#pragma once

#include <string>
#include <utility>

namespace morvex::core::json {

class JsonReadError {
 public:
  explicit JsonReadError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace morvex::core::json
