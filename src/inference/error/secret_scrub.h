// Removes one known secret, the exact API key a provider client was given,
// from the texts that client builds. `redact_secrets` recognises keys only
// by the three providers' prefixes; a key of another form (a proxy's token,
// a key pasted without its prefix) echoed in a provider's error body would
// otherwise reach users, so every client also scrubs the value it holds.
//
// API:
//   scrub_secret(text, secret)            every occurrence of `secret` becomes "[REDACTED]"
//                                         (an empty secret changes nothing)
//   scrub_secret(error, secret)           the same error (variant, kind, details) with
//                                         its message scrubbed
#pragma once

#include <string>
#include <string_view>

#include "inference/error/inference_error.h"

namespace morvex::inference::error {

std::string scrub_secret(std::string text, std::string_view secret);
InferenceError scrub_secret(const InferenceError& error, std::string_view secret);

}  // namespace morvex::inference::error
