// The quick road into a stored vector row: the record exactly as our own
// writer lays it out (compact, members in writer order, identity without
// escapes, plain JSON numbers) is read straight off the text, numbers through
// std::from_chars, so loading a large collection does not pay for a general
// JSON parse of every embedding. Anything else (white space, another member
// order, escapes, unknown members, odd numbers) is left to the full reader,
// which keeps its exact errors: this road only ever answers what the full
// reader would answer, or declines.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace morvex::engine::data::vector {

struct CanonicalVectorRow {
  uint64_t vector_revision = 0;
  // Each value converted as the full reader converts it (integers straight
  // to float, other numbers through double); not yet checked for limits.
  std::vector<float> embedding;
  // The metadata member's text as stored ("null" for none); not parsed.
  std::string_view metadata_text;
};

// `text` is the row's JSON text after the format byte. Declines (nullopt)
// unless the row is in canonical form for exactly this collection and key.
std::optional<CanonicalVectorRow> read_canonical_vector_row(std::string_view text, std::string_view collection,
                                                            std::string_view key);

}  // namespace morvex::engine::data::vector
