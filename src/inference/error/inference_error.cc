/*
 * Turns an InferenceError into what may be shown outside: a dotted code and a redacted text. For
 * four of the free-text variants code() lower-cases the message and hands it to that variant's
 * rule function, where the first matching test decides; the other two have a fixed code. For the
 * classified variants the stored kind indexes a table instead, and the message plays no part.
 * Rendering is a separate path, in which display_prefix gives the lead-in and to_string appends
 * the redacted message.
 */
#include "inference/error/inference_error.h"

#include <initializer_list>

#include "inference/error/error_codes.h"
#include "inference/error/redact_secrets.h"

namespace morvex::inference::error {

namespace {

// Indexed by the number of a RegistryErrorKind, so the entries must keep the enum's order:
// unknown_model is 0, registry_corrupt is 5. A new kind needs its entry at the same position,
// since code() uses the number as it is.
constexpr std::array<std::string_view, 6> kRegistryCodes{inference_codes::kUnknownModel,
                                                         inference_codes::kMissingModel,
                                                         inference_codes::kDownloadDisabled,
                                                         inference_codes::kDownloadFailed,
                                                         inference_codes::kDownloadVerificationFailed,
                                                         inference_codes::kRegistryCorrupt};

// Keeps the order of ProviderErrorKind, where rate_limited is 3. The quota and model-not-found
// codes come from this table alone; provider_code() returns neither.
constexpr std::array<std::string_view, 9> kProviderCodes{inference_codes::kMissingApiKey,
                                                         inference_codes::kProviderAuthFailed,
                                                         inference_codes::kInvalidRequest,
                                                         inference_codes::kProviderRateLimited,
                                                         inference_codes::kProviderQuotaExhausted,
                                                         inference_codes::kProviderModelNotFound,
                                                         inference_codes::kProviderTimeout,
                                                         inference_codes::kProviderUnavailable,
                                                         inference_codes::kProviderMalformedResponse};

// Keeps the order of UnsupportedKind. The unsupported-parameter code has no kind and comes only
// from the message rules below.
constexpr std::array<std::string_view, 2> kUnsupportedCodes{inference_codes::kUnsupportedOperation,
                                                            inference_codes::kUnsupportedProvider};

// The message with ASCII letters lower-cased, and substring tests on it.
class FoldedText {
 public:
  explicit FoldedText(std::string_view text) : text_(text) {
    for (char& c : text_)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Needles must be written in lower case, because only the message is folded: "SHA-256" as a
  // needle could not match.
  bool any(std::initializer_list<std::string_view> needles) const {
    for (std::string_view needle : needles)
      if (text_.find(needle) != std::string::npos) return true;
    return false;
  }

 private:
  std::string text_;
};

std::string_view llama_cpp_code(const FoldedText& t) {
  if (t.any({"load", "not found", "no such file"})) return inference_codes::kModelLoadFailed;
  return inference_codes::kLocalRuntimeFailed;
}

// The tests run in this order and the first match decides: a "400" beats a
// missing key, and digits match as plain substrings ("1500" holds "500").
std::string_view provider_code(const FoldedText& t) {
  const bool mentions_key = t.any({"api key", "api_key", "_api_key"});
  if (t.any({"invalid request", "bad request", "400"})) return inference_codes::kInvalidRequest;
  // Both halves are needed: "API key not set" is a missing key, while "API key rejected (401)"
  // goes on to the next test.
  if (mentions_key && t.any({"not set", "empty"})) return inference_codes::kMissingApiKey;
  if (t.any({"invalid api key", "auth", "401", "403"})) return inference_codes::kProviderAuthFailed;
  if (t.any({"rate limit", "429"})) return inference_codes::kProviderRateLimited;
  if (t.any({"timeout", "timed out"})) return inference_codes::kProviderTimeout;
  if (t.any({"500", "502", "503", "unavailable"})) return inference_codes::kProviderUnavailable;
  if (t.any({"invalid json", "missing", "empty choices", "empty candidates", "malformed"}))
    return inference_codes::kProviderMalformedResponse;
  if (t.any({"unsupported"})) return inference_codes::kUnsupportedParameter;
  // Text that no rule knows counts as the provider being unavailable.
  return inference_codes::kProviderUnavailable;
}

// The plain "download" test comes after the narrower ones, which it would otherwise swallow:
// "Download disabled" contains it too.
std::string_view registry_code(const FoldedText& t) {
  if (t.any({"download disabled", "network access"})) return inference_codes::kDownloadDisabled;
  if (t.any({"sha-256", "hash mismatch"})) return inference_codes::kDownloadVerificationFailed;
  if (t.any({"download"})) return inference_codes::kDownloadFailed;
  return inference_codes::kRegistryCorrupt;
}

// Here too the order decides: a message naming both a provider and a parameter gets the provider
// code.
std::string_view not_supported_code(const FoldedText& t) {
  if (t.any({"provider"})) return inference_codes::kUnsupportedProvider;
  if (t.any({"parameter", "knob"})) return inference_codes::kUnsupportedParameter;
  if (t.any({"download"})) return inference_codes::kDownloadDisabled;
  return inference_codes::kUnsupportedOperation;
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
  // Reached only by a value outside the enum; with no default label, the compiler can warn when a
  // new variant lacks a case.
  return "";
}

}  // namespace

std::optional<RegistryErrorKind> InferenceError::registry_kind() const {
  // The variant has to be tested first: free-text errors store kind 0, which would otherwise read
  // as unknown_model.
  if (variant() != Variant::registry_failure) return std::nullopt;
  return static_cast<RegistryErrorKind>(shared_.payload().kind);
}
std::optional<ProviderErrorKind> InferenceError::provider_kind() const {
  if (variant() != Variant::provider_failure) return std::nullopt;
  return static_cast<ProviderErrorKind>(shared_.payload().kind);
}
std::optional<UnsupportedKind> InferenceError::unsupported_kind() const {
  if (variant() != Variant::unsupported) return std::nullopt;
  return static_cast<UnsupportedKind>(shared_.payload().kind);
}

// The rules read the raw message, so rewording an error can change its code. The view returned
// points at a static constant and outlives the error.
std::string_view InferenceError::code() const {
  switch (variant()) {
    case Variant::llama_cpp: return llama_cpp_code(FoldedText(message()));
    case Variant::provider: return provider_code(FoldedText(message()));
    case Variant::registry: return registry_code(FoldedText(message()));
    case Variant::io: return inference_codes::kIoFailure;
    case Variant::not_supported: return not_supported_code(FoldedText(message()));
    case Variant::invalid_model_spec: return inference_codes::kInvalidRequest;
    case Variant::registry_failure: return kRegistryCodes[shared_.payload().kind];
    case Variant::provider_failure: return kProviderCodes[shared_.payload().kind];
    case Variant::unsupported: return kUnsupportedCodes[shared_.payload().kind];
  }
  return inference_codes::kUnsupportedOperation;
}

// The second redaction leaves the first one's marks alone, since "[REDACTED]" holds no key prefix.
std::string InferenceError::public_message() const { return redact_secrets(to_string(*this)); }

// For example, provider("bad key sk-abc123 used") gives "provider error: bad key [REDACTED] used".
std::string to_string(const InferenceError& error) {
  std::string text(display_prefix(error.variant()));
  text += redact_secrets(error.message());
  return text;
}

}  // namespace morvex::inference::error
