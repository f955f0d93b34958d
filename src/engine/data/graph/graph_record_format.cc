#include "engine/data/graph/graph_record_format.h"

namespace morvex::engine::data::graph {

std::vector<uint8_t> framed_graph_record(std::string_view json_text) {
  std::vector<uint8_t> out;
  out.reserve(json_text.size() + 1);
  out.push_back(kGraphRecordFormatVersion);
  // As bytes, so the copy is one block move rather than a loop converting
  // each character.
  const auto* bytes = reinterpret_cast<const uint8_t*>(json_text.data());
  out.insert(out.end(), bytes, bytes + json_text.size());
  return out;
}

std::optional<std::string_view> graph_record_json_text(std::span<const uint8_t> value) {
  if (value.empty() || value[0] != kGraphRecordFormatVersion) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(value.data()) + 1, value.size() - 1);
}

}  // namespace morvex::engine::data::graph
