#include "inference/error/inference_error.h"

#include <initializer_list>

#include "inference/error/redact_secrets.h"

namespace morvex::inference::error {

namespace {

constexpr std::array<std::string_view, 6> kRegistryCodes{
    "inference.unknown_model",   "inference.missing_model",
    "inference.download_disabled", "inference.download_failed",
    "inference.download_verification_failed", "inference.registry_corrupt"};

constexpr std::array<std::string_view, 9> kProviderCodes{
    "inference.missing_api_key",       "inference.provider_auth_failed",      "inference.invalid_request",
    "inference.provider_rate_limited", "inference.provider_quota_exhausted",  "inference.provider_model_not_found",
    "inference.provider_timeout",      "inference.provider_unavailable",      "inference.provider_malformed_response"};

constexpr std::array<std::string_view, 2> kUnsupportedCodes{"inference.unsupported_operation",
                                                            "inference.unsupported_provider"};

// The message with ASCII letters lower-cased, and substring tests on it.
class FoldedText {
 public:
  explicit FoldedText(std::string_view text) : text_(text) {
    for (char& c : text_)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  bool any(std::initializer_list<std::string_view> needles) const {
    for (std::string_view needle : needles)
      if (text_.find(needle) != std::string::npos) return true;
    return false;
  }

 private:
  std::string text_;
};

std::string_view llama_cpp_code(const FoldedText& t) {
  if (t.any({"load", "not found", "no such file"})) return "inference.model_load_failed";
  return "inference.local_runtime_failed";
}

// The tests run in this order and the first match decides: a "400" beats a
// missing key, and digits match as plain substrings ("1500" holds "500").
std::string_view provider_code(const FoldedText& t) {
  const bool mentions_key = t.any({"api key", "api_key", "_api_key"});
  if (t.any({"invalid request", "bad request", "400"})) return "inference.invalid_request";
  if (mentions_key && t.any({"not set", "empty"})) return "inference.missing_api_key";
  if (t.any({"invalid api key", "auth", "401", "403"})) return "inference.provider_auth_failed";
  if (t.any({"rate limit", "429"})) return "inference.provider_rate_limited";
  if (t.any({"timeout", "timed out"})) return "inference.provider_timeout";
  if (t.any({"500", "502", "503", "unavailable"})) return "inference.provider_unavailable";
  if (t.any({"invalid json", "missing", "empty choices", "empty candidates", "malformed"}))
    return "inference.provider_malformed_response";
  if (t.any({"unsupported"})) return "inference.unsupported_parameter";
  return "inference.provider_unavailable";
}

std::string_view registry_code(const FoldedText& t) {
  if (t.any({"download disabled", "network access"})) return "inference.download_disabled";
  if (t.any({"sha-256", "hash mismatch"})) return "inference.download_verification_failed";
  if (t.any({"download"})) return "inference.download_failed";
  return "inference.registry_corrupt";
}

std::string_view not_supported_code(const FoldedText& t) {
  if (t.any({"provider"})) return "inference.unsupported_provider";
  if (t.any({"parameter", "knob"})) return "inference.unsupported_parameter";
  if (t.any({"download"})) return "inference.download_disabled";
  return "inference.unsupported_operation";
}

std::string_view display_prefix(InferenceError::Variant variant) {
  using V = InferenceError::Variant;
  switch (variant) {
    case V::llama_cpp: return "llama.cpp: ";
    case V::provider:
    case V::provider_failure: return "provider error: ";
    case V::registry:
    case V::registry_failure: return "registry error: ";
    case V::io: return "IO error: ";
    case V::not_supported:
    case V::unsupported: return "not supported: ";
    case V::invalid_model_spec: return "invalid model spec: ";
  }
  return "";
}

}  // namespace

std::optional<RegistryErrorKind> InferenceError::registry_kind() const {
  if (variant_ != Variant::registry_failure) return std::nullopt;
  return static_cast<RegistryErrorKind>(kind_);
}
std::optional<ProviderErrorKind> InferenceError::provider_kind() const {
  if (variant_ != Variant::provider_failure) return std::nullopt;
  return static_cast<ProviderErrorKind>(kind_);
}
std::optional<UnsupportedKind> InferenceError::unsupported_kind() const {
  if (variant_ != Variant::unsupported) return std::nullopt;
  return static_cast<UnsupportedKind>(kind_);
}

std::string_view InferenceError::code() const {
  switch (variant_) {
    case Variant::llama_cpp: return llama_cpp_code(FoldedText(message()));
    case Variant::provider: return provider_code(FoldedText(message()));
    case Variant::registry: return registry_code(FoldedText(message()));
    case Variant::io: return "inference.io_failure";
    case Variant::not_supported: return not_supported_code(FoldedText(message()));
    case Variant::invalid_model_spec: return "inference.invalid_request";
    case Variant::registry_failure: return kRegistryCodes[kind_];
    case Variant::provider_failure: return kProviderCodes[kind_];
    case Variant::unsupported: return kUnsupportedCodes[kind_];
  }
  return "inference.unsupported_operation";
}

std::string InferenceError::public_message() const { return redact_secrets(to_string(*this)); }

std::string to_string(const InferenceError& error) {
  std::string text(display_prefix(error.variant()));
  text += redact_secrets(error.message());
  return text;
}

}  // namespace morvex::inference::error
