// The inference component's error codes `inference.<reason>`, each text
// written here once. The component's error, the public registry and the
// executor name these constants, so a code (part of the wire contract)
// cannot drift between its uses. `inference_codes::` is the short name.
#pragma once

namespace morvex::inference::error::codes {

inline constexpr char kDownloadDisabled[] = "inference.download_disabled";
inline constexpr char kDownloadFailed[] = "inference.download_failed";
inline constexpr char kDownloadVerificationFailed[] = "inference.download_verification_failed";
inline constexpr char kInvalidRequest[] = "inference.invalid_request";
inline constexpr char kIoFailure[] = "inference.io_failure";
inline constexpr char kLocalRuntimeFailed[] = "inference.local_runtime_failed";
inline constexpr char kMissingApiKey[] = "inference.missing_api_key";
inline constexpr char kMissingModel[] = "inference.missing_model";
inline constexpr char kModelLoadFailed[] = "inference.model_load_failed";
inline constexpr char kProviderAuthFailed[] = "inference.provider_auth_failed";
inline constexpr char kProviderMalformedResponse[] = "inference.provider_malformed_response";
inline constexpr char kProviderModelNotFound[] = "inference.provider_model_not_found";
inline constexpr char kProviderQuotaExhausted[] = "inference.provider_quota_exhausted";
inline constexpr char kProviderRateLimited[] = "inference.provider_rate_limited";
inline constexpr char kProviderTimeout[] = "inference.provider_timeout";
inline constexpr char kProviderUnavailable[] = "inference.provider_unavailable";
inline constexpr char kRegistryCorrupt[] = "inference.registry_corrupt";
inline constexpr char kUnknownModel[] = "inference.unknown_model";
inline constexpr char kUnsupportedOperation[] = "inference.unsupported_operation";
inline constexpr char kUnsupportedParameter[] = "inference.unsupported_parameter";
inline constexpr char kUnsupportedProvider[] = "inference.unsupported_provider";

}  // namespace morvex::inference::error::codes

namespace morvex {
namespace inference_codes = inference::error::codes;
}  // namespace morvex
