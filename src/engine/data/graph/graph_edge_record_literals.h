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

namespace morvex::engine::data::graph {

// In writer order, each literal sits between two of the record's names; none
// needs an escape, so the bytes are those the JSON writer gives.
inline constexpr std::string_view kEdgeRecordOpen = R"({"graph":")";
inline constexpr std::string_view kEdgeRecordBeforeSrc = R"(","src":")";
inline constexpr std::string_view kEdgeRecordBeforeEdgeType = R"(","edge_type":")";
inline constexpr std::string_view kEdgeRecordBeforeDst = R"(","dst":")";
inline constexpr std::string_view kEdgeRecordBeforeWeight = R"(","weight":)";
inline constexpr std::string_view kEdgeRecordNoPropertiesClose = R"(,"properties":null})";

// True when the JSON writer writes `text` as itself between quotes.
inline bool edge_record_text_is_plain(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == '"' || byte == '\\') return false;
  }
  return true;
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
