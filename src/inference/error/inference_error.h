// InferenceError: the one error of the inference component. Nine variants:
// six free-text ones (a message) and three classified ones (a kind, optional
// availability details and a message). What leaves the component is only the
// dotted code and the public message; a message is redacted of anything that
// looks like an API key wherever it is rendered.
//
//   variant             Display                  code
//   llama_cpp           "llama.cpp: {}"          from the message (load / runtime)
//   provider            "provider error: {}"     from the message (rules in code())
//   registry            "registry error: {}"     from the message (download / corrupt)
//   io                  "IO error: {}"           inference.io_failure
//   not_supported       "not supported: {}"      from the message
//   invalid_model_spec  "invalid model spec: {}" inference.invalid_request
//   registry_failure    "registry error: {}"     by RegistryErrorKind
//   provider_failure    "provider error: {}"     by ProviderErrorKind
//   unsupported         "not supported: {}"      by UnsupportedKind
//
// API:
//   InferenceError::llama_cpp(msg) ... invalid_model_spec(msg)
//   InferenceError::registry_failure(kind, msg[, details]) / provider_failure / unsupported
//   e.variant(), e.message(), e.details(), e.registry_kind() / provider_kind() / unsupported_kind()
//   e.code()             a static dotted code
//   to_string(e)         the Display text
//   e.public_message()   the Display text redacted once more as a whole
// A copy shares the immutable payload; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/layer_error.h"
#include "inference/registry/availability.h"

namespace morvex::inference::error {

enum class RegistryErrorKind : uint8_t {
  unknown_model,
  missing_model,
  download_disabled,
  download_failed,
  download_verification_failed,
  registry_corrupt,
};

enum class ProviderErrorKind : uint8_t {
  missing_api_key,
  auth_failed,
  invalid_request,
  rate_limited,
  quota_exhausted,
  model_not_found,
  timeout,
  unavailable,
  malformed_response,
};

enum class UnsupportedKind : uint8_t { unsupported_operation, unsupported_provider };

class InferenceError {
 public:
  enum class Variant : uint8_t {
    llama_cpp,
    provider,
    registry,
    io,
    not_supported,
    invalid_model_spec,
    registry_failure,
    provider_failure,
    unsupported,
  };

  static InferenceError llama_cpp(std::string message) { return {Variant::llama_cpp, 0, std::move(message), {}}; }
  static InferenceError provider(std::string message) { return {Variant::provider, 0, std::move(message), {}}; }
  static InferenceError registry(std::string message) { return {Variant::registry, 0, std::move(message), {}}; }
  static InferenceError io(std::string message) { return {Variant::io, 0, std::move(message), {}}; }
  static InferenceError not_supported(std::string message) {
    return {Variant::not_supported, 0, std::move(message), {}};
  }
  static InferenceError invalid_model_spec(std::string message) {
    return {Variant::invalid_model_spec, 0, std::move(message), {}};
  }
  static InferenceError registry_failure(RegistryErrorKind kind, std::string message,
                                         std::optional<registry::AvailabilityDetails> details = std::nullopt) {
    return {Variant::registry_failure, static_cast<uint8_t>(kind), std::move(message), std::move(details)};
  }
  static InferenceError provider_failure(ProviderErrorKind kind, std::string message,
                                         std::optional<registry::AvailabilityDetails> details = std::nullopt) {
    return {Variant::provider_failure, static_cast<uint8_t>(kind), std::move(message), std::move(details)};
  }
  static InferenceError unsupported(UnsupportedKind kind, std::string message,
                                    std::optional<registry::AvailabilityDetails> details = std::nullopt) {
    return {Variant::unsupported, static_cast<uint8_t>(kind), std::move(message), std::move(details)};
  }

  Variant variant() const { return shared_.kind(); }
  // The message as given, not yet redacted: for the component's own use only.
  const std::string& message() const { return shared_.payload().message; }
  // Availability facts of a classified failure, nullptr when none.
  const registry::AvailabilityDetails* details() const {
    const auto& details = shared_.payload().details;
    return details ? &*details : nullptr;
  }
  std::optional<RegistryErrorKind> registry_kind() const;
  std::optional<ProviderErrorKind> provider_kind() const;
  std::optional<UnsupportedKind> unsupported_kind() const;

  std::string_view code() const;
  std::string public_message() const;

  friend bool operator==(const InferenceError& a, const InferenceError& b) { return a.shared_ == b.shared_; }

 private:
  struct Payload {
    uint8_t kind = 0;  // the classified variants' kind, 0 for the others
    std::string message;
    std::optional<registry::AvailabilityDetails> details;
    bool operator==(const Payload&) const = default;
  };
  InferenceError(Variant variant, uint8_t kind, std::string message,
                 std::optional<registry::AvailabilityDetails> details)
      : shared_(variant, Payload{kind, std::move(message), std::move(details)}) {}

  core::SharedErrorPayload<Variant, Payload> shared_;
};

std::string to_string(const InferenceError& error);

}  // namespace morvex::inference::error
