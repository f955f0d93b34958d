// Removes one known secret, the API key a provider client was given, from
// the texts that client builds. `redact_secrets` recognises keys only by the
// three providers' prefixes; a key of another form (a proxy's token, a key
// pasted without its prefix) echoed in a provider's error body would
// otherwise reach users, so every client also scrubs the value it holds.
// A provider may echo less than the whole key, or the key in another shape,
// and each is as good as the key to whoever reads it, so what is scrubbed is
// every run of at least kScrubbedRun characters that stands in the key, or
// in its base64 text (standard or URL alphabet, at each of the three ways
// the key can fall on the encoding's 3-byte groups), whether the run stands
// together or spread out, its letters and digits with other characters
// between them (the key spelled with spaces or dashes between its
// characters); every such run of the key's hexadecimal text or of its
// percent-encoded text ("%73%6B..."), their digits in any mix of cases (the
// hexadecimal one also spread out, its bytes apart); and the key read
// through "%XX" escapes, so a key with only some characters escaped is still
// the key. A key shorter than the run is scrubbed where it stands whole, in
// each of these shapes. Each look is one pass over the text (or a rendering
// of it as long), so the cost grows with the text's length, not its square.
//
// API:
//   kScrubbedRun                          12
//   scrub_secret(text, secret)            each such run, with whatever stands between its
//                                         characters, becomes "[REDACTED]" (runs that overlap
//                                         become one; an empty secret changes nothing)
//   scrub_secret(error, secret)           the same error (variant, kind, details) with
//                                         its message scrubbed
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "inference/error/inference_error.h"

namespace morvex::inference::error {

inline constexpr size_t kScrubbedRun = 12;

std::string scrub_secret(std::string text, std::string_view secret);
InferenceError scrub_secret(const InferenceError& error, std::string_view secret);

}  // namespace morvex::inference::error
