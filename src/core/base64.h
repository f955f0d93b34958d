// Standard base64 (RFC 4648 alphabet, "=" padding) with strict decoding:
// only the alphabet, canonical padding required, "=" only at the end, and the
// unused low bits of the last symbol zero. Refusals name the first fault the
// way record readers report it:
//   "Invalid symbol <byte>, offset <offset>."     a byte outside the alphabet or a misplaced "="
//   "Invalid input length: <n>"                    a last group of a single symbol
//   "Invalid last symbol <byte>, offset <offset>." non-zero bits past the last whole byte
//   "Invalid padding"                              missing or incomplete padding
//
// API:
//   base64_encode(bytes, out)        appends the padded text to `out`
//   base64_decode(text)              the bytes, or the refusal text above
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace morvex::core {

void base64_encode(std::span<const uint8_t> bytes, std::string& out);
Result<std::vector<uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace morvex::core
