// Reading a provider's error object.
#include "inference/provider/error_body.h"

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "inference/settings/provider_kind.h"

namespace morvex::inference::provider {

// Extracts lower-cased codes and a trimmed message from a provider's JSON error text.
// ErrorBody::parse gathers codes through take_code and returns an empty result when the text or
// its "error" member has the wrong shape.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// Skips absent and non-string members, so a numeric "code" such as 429 adds nothing.
void take_code(const nlohmann::json& object, const char* name, std::vector<std::string>& codes) {
  const auto it = object.find(name);
  if (it != object.end() && it->is_string()) codes.push_back(ascii_lower(it->get_ref<const std::string&>()));
}

}  // namespace

ErrorBody ErrorBody::parse(std::string_view text) {
  ErrorBody body;
  auto tree = core::json::parse_value_tree(text);
  if (!tree.has_value() || !tree->is_object()) return body;
  const auto error = tree->find("error");
  if (error == tree->end() || !error->is_object()) return body;
  take_code(*error, "type", body.codes);
  take_code(*error, "code", body.codes);
  take_code(*error, "status", body.codes);
  const auto details = error->find("details");
  if (details != error->end() && details->is_array()) {
    for (const auto& item : *details) {
      if (item.is_object()) take_code(item, "reason", body.codes);
    }
  }
  const auto message = error->find("message");
  if (message != error->end() && message->is_string()) {
    const std::string_view trimmed = settings::trim_unicode_space(message->get_ref<const std::string&>());
    // Leaving a blank message absent lets post_json fall back to status_text. The copy is needed
    // because the tree ends with this call.
    if (!trimmed.empty()) body.message = std::string(trimmed);
  }
  return body;
}

}  // namespace morvex::inference::provider
