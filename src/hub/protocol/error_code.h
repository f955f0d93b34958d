// The hub's machine-readable error codes (`MORVEX-API-<CATEGORY>-<NAME>`):
// the 25 registered ones, each with the title, hint and HTTP status the hub
// pairs with it, and any other text kept exactly as received, so a newer
// hub's code still reaches the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvex::hub::protocol {

struct ErrorCodeEntry {
  std::string_view code;
  std::string_view category;
  std::string_view title;
  uint16_t http_status;
  std::optional<std::string_view> hint;
};

// The registry, in its fixed order.
std::span<const ErrorCodeEntry> error_code_registry();

class ErrorCode {
 public:
  // Never fails: a text that is no registered code, byte for byte, is kept
  // as an unregistered code.
  static ErrorCode parse(std::string_view text);

  bool registered() const { return registered_.has_value(); }
  // The registry row of a registered code.
  const ErrorCodeEntry* entry() const;
  // The code's text: the registry's, or the text held.
  std::string_view as_str() const;

  bool operator==(const ErrorCode&) const = default;

 private:
  std::optional<size_t> registered_;
  std::string unregistered_;
};

}  // namespace morvex::hub::protocol
