#include "engine/data/graph/graph_record_format.h"

namespace morvex::engine::data::graph {

std::vector<uint8_t> framed_graph_record(std::string_view json_text) {
  std::vector<uint8_t> out;
  out.reserve(json_text.size() + 1);
  out.push_back(kGraphRecordFormatVersion);
  out.insert(out.end(), json_text.begin(), json_text.end());
  return out;
}

std::optional<std::string_view> graph_record_json_text(std::span<const uint8_t> value) {
  if (value.empty() || value[0] != kGraphRecordFormatVersion) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(value.data()) + 1, value.size() - 1);
}

}  // namespace morvex::engine::data::graph
