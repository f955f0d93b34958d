// What a provider's failed answer says about itself: the machine-readable
// identifiers and the human message of its JSON error object. All three
// providers nest them under the top-level "error" member:
//   {"error": {"message", "type", "code"}}                        OpenAI
//   {"type": "error", "error": {"type", "message"}}               Anthropic
//   {"error": {"code", "message", "status", "details": [{"reason"}]}}   Google
// Nothing outside "error" is read, so a top-level "message" counts for nothing.
//
// API:
//   ErrorBody::parse(text)    never fails; a body that is not JSON gives nothing
//   body.codes                "type", "code", "status", then each details[]."reason",
//                             string members only, ASCII-lower-cased, in that order
//   body.message              the trimmed "message", absent when missing or blank
//   ascii_lower(text)         A to Z lower-cased, every other byte kept (codes compare so)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::inference::provider {

struct ErrorBody {
  std::vector<std::string> codes;
  std::optional<std::string> message;

  static ErrorBody parse(std::string_view text);
};

std::string ascii_lower(std::string_view text);

}  // namespace morvex::inference::provider
