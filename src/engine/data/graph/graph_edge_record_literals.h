// The fixed texts of a stored edge record without properties, and the test
// for a name the JSON writer copies between quotes unchanged. The encoder
// lays a plain record down from these literals and the topology reader
// matches a row against the same literals, so the two cannot drift apart: a
// change of one is a change of both.
// A bare node record opens with the same text and is laid down the same way.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/json_writer.h"

namespace morvex::engine::data::graph {

// In writer order, each literal sits between two of the record's names; none
// needs an escape, so the bytes are those the JSON writer gives.
inline constexpr std::string_view kEdgeRecordOpen = R"({"graph":")";
inline constexpr std::string_view kEdgeRecordBeforeSrc = R"(","src":")";
inline constexpr std::string_view kEdgeRecordBeforeEdgeType = R"(","edge_type":")";
inline constexpr std::string_view kEdgeRecordBeforeDst = R"(","dst":")";
inline constexpr std::string_view kEdgeRecordBeforeWeight = R"(","weight":)";
inline constexpr std::string_view kEdgeRecordNoPropertiesClose = R"(,"properties":null})";

// High bits set in a word holding a byte the JSON writer escapes: a control
// byte, the quotation mark or the reverse solidus. A borrow only runs on from
// such a byte, so a word without one has no bit set.
inline uint64_t edge_record_escape_marks(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  auto equal_to = [word](uint8_t byte) {
    const uint64_t x = word ^ (kOnes * byte);
    return (x - kOnes) & ~x & kHighs;
  };
  return ((word - kOnes * 0x20) & ~word & kHighs) | equal_to('"') | equal_to('\\');
}

// True when the JSON writer writes `text` as itself between quotes. Every
// stored edge's three names pass here on a load and on an index build, so
// the text is tested eight bytes a step (the order of bytes in a word does
// not matter to an answer about all of them). A text with a byte of 0x80 or
// above is the writer's own to judge, as it escapes one that is not part of
// well-formed UTF-8.
inline bool edge_record_text_is_plain(std::string_view text) {
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const char* at = text.data();
  size_t left = text.size();
  uint64_t high = 0;
  for (; left >= 8; at += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if (edge_record_escape_marks(word) != 0) return false;
    high |= word;
  }
  if (left > 0) {
    // The rest, padded with spaces, which are plain.
    uint64_t word = 0x2020202020202020ULL;
    std::memcpy(&word, at, left);
    if (edge_record_escape_marks(word) != 0) return false;
    high |= word;
  }
  return (high & kHigh) == 0 || !core::json::json_string_needs_escape(text);
}

// The record value made of `parts` back to back (a plain record's literals
// and names, laid down in one allocation of the exact size).
inline std::vector<uint8_t> record_bytes_of(std::span<const std::string_view> parts) {
  size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  std::vector<uint8_t> value(size);
  uint8_t* at = value.data();
  for (const std::string_view part : parts) {
    if (!part.empty()) std::memcpy(at, part.data(), part.size());
    at += part.size();
  }
  return value;
}

}  // namespace morvex::engine::data::graph
