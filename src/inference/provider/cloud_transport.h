// The one HTTP operation of every cloud provider call: a blocking POST of a
// JSON text body with the provider's headers under one overall time-out.
// A 2xx answer hands back its body text (empty included); any other status
// becomes a classified provider failure read from the provider's error
// object; a broken exchange becomes a time-out or an unavailable provider
// before a status arrived, and a free-text "failed to read response" after.
//
// Each call builds its own libcurl easy handle and drops it, so no
// connection is shared between calls; TLS peers are verified, no redirect is
// followed (a 3xx is an ordinary non-2xx answer) and nothing is retried.
// Bodies are read whole up to 10 MiB and must be UTF-8.
//
// API:
//   post_json(label, url, headers, body, timeout)   "content-type: application/json"
//                                                   first, then `headers` in order
//   classify_failure(status, error_body)            the provider-failure kind of a non-2xx answer
//   status_text(status)                             the fallback message of a status
//   CloudTransport                                  the signature providers hold, so a caller
//                                                   can see what a provider hands over
// Any thread; calls share nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/duration.h"
#include "core/result.h"
#include "inference/error/inference_error.h"
#include "inference/provider/error_body.h"

namespace morvex::inference::provider {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr size_t kMaxResponseBytes = 10 * 1024 * 1024;

Result<std::string, error::InferenceError> post_json(std::string_view label, const std::string& url,
                                                     const HeaderList& headers, const std::string& body,
                                                     core::Duration timeout);

using CloudTransport = std::function<Result<std::string, error::InferenceError>(
    std::string_view label, const std::string& url, const HeaderList& headers, const std::string& body,
    core::Duration timeout)>;

error::ProviderErrorKind classify_failure(long status, const ErrorBody& body);
std::string_view status_text(long status);

}  // namespace morvex::inference::provider
