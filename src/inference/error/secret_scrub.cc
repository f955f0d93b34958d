// Scrubbing one exact secret out of texts and errors.
#include "inference/error/secret_scrub.h"

#include "inference/error/redact_secrets.h"

namespace morvex::inference::error {

std::string scrub_secret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  size_t at = text.find(secret);
  if (at == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  while (at != std::string::npos) {
    out.append(text, from, at - from);
    out.append(kRedacted);
    from = at + secret.size();
    at = text.find(secret, from);
  }
  out.append(text, from, std::string::npos);
  return out;
}

InferenceError scrub_secret(const InferenceError& error, std::string_view secret) {
  if (secret.empty() || error.message().find(secret) == std::string::npos) return error;
  std::string message = scrub_secret(error.message(), secret);
  std::optional<registry::AvailabilityDetails> details;
  if (error.details() != nullptr) details = *error.details();
  using V = InferenceError::Variant;
  switch (error.variant()) {
    case V::llama_cpp: return InferenceError::llama_cpp(std::move(message));
    case V::provider: return InferenceError::provider(std::move(message));
    case V::registry: return InferenceError::registry(std::move(message));
    case V::io: return InferenceError::io(std::move(message));
    case V::not_supported: return InferenceError::not_supported(std::move(message));
    case V::invalid_model_spec: return InferenceError::invalid_model_spec(std::move(message));
    case V::registry_failure:
      return InferenceError::registry_failure(*error.registry_kind(), std::move(message), std::move(details));
    case V::provider_failure:
      return InferenceError::provider_failure(*error.provider_kind(), std::move(message), std::move(details));
    case V::unsupported:
      return InferenceError::unsupported(*error.unsupported_kind(), std::move(message), std::move(details));
  }
  return error;
}

}  // namespace morvex::inference::error
