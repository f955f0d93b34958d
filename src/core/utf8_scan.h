// The one scan for the first byte of a text that its writer must treat
// specially: one that is not part of a well-formed UTF-8 character, or an
// ASCII one the caller flags. Both the UTF-8 escape and the JSON string writer
// stop at ill-formed bytes, and the JSON writer also at the ASCII bytes it
// escapes; sharing the scan keeps their idea of "well-formed" and their
// eight-bytes-at-a-time fast path from drifting apart.
//
// API:
//   first_flagged_byte(text, from, word_flagged, byte_flagged)
//       the first byte at or after `from` that is ill-formed or, being ASCII,
//       satisfies `byte_flagged`, or the text's size; `word_flagged(word)` must
//       be true of any eight-byte ASCII word holding such a byte
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/utf8_escape.h"

namespace morvex::core {

// A template rather than a function taking function pointers, so that each
// caller's predicates inline into the loop: the JSON writer runs this over
// every string of every answer.
template <class WordFlagged, class ByteFlagged>
inline size_t first_flagged_byte(std::string_view text, size_t from, WordFlagged word_flagged,
                                 ByteFlagged byte_flagged) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  const char* const end = text.data() + text.size();
  size_t i = from;
  while (i < text.size()) {
    if (text.size() - i >= 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if (!word_flagged(word) && (word & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    const auto ch = static_cast<unsigned char>(text[i]);
    if (ch < 0x80) {
      if (byte_flagged(ch)) return i;
      ++i;
      continue;
    }
    const size_t size = utf8_sequence_size(text.data() + i, end);
    if (size == 0) return i;
    i += size;
  }
  return i;
}

}  // namespace morvex::core
