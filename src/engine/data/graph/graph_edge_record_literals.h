// The fixed texts of a stored edge record without properties, and the test
// for a name the JSON writer copies between quotes unchanged. The encoder
// lays a plain record down from these literals and the topology reader
// matches a row against the same literals, so the two cannot drift apart: a
// change of one is a change of both.
#pragma once

#include <string_view>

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

}  // namespace morvex::engine::data::graph
