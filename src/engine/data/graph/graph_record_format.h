// The framing every stored graph row value shares:
//
//   byte 0      format version, always 0x01
//   bytes 1..   compact JSON text of the row's stored record, to the end
//
// Readers of the JSON skip members they do not know, refuse repeated ones and
// also accept the record as an array of its members in writer order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace morvex::engine::data::graph {

inline constexpr uint8_t kGraphRecordFormatVersion = 0x01;

// The version byte followed by `json_text`.
std::vector<uint8_t> framed_graph_record(std::string_view json_text);

// The JSON text after the version byte; none for an empty value or an
// unknown version.
std::optional<std::string_view> graph_record_json_text(std::span<const uint8_t> value);

}  // namespace morvex::engine::data::graph
