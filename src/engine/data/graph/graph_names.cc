#include "engine/data/graph/graph_names.h"

#include <cstdint>
#include <cstring>

#include "engine/data/text_rules.h"

namespace morvex::engine::data::graph {

using diagnostics::EngineError;

namespace {

// Printable ASCII holding something other than spaces: decoded, none of its
// characters is a control character and not all are white space, so both
// tests below pass. A load checks two ids and a type per edge, nearly all
// such text, in one pass over the bytes rather than two decoding ones.
// Eight bytes at a time: a word's high bits mark its bytes outside
// 0x20..0x7E (each test borrows only from a byte it marks, so a word
// without one has none set), and any byte other than a space makes the
// text not blank. The tail is padded with spaces, which pass and count as
// blank.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;
constexpr uint64_t kSpaces = kOnes * ' ';

uint64_t outside_printable(uint64_t word) {
  const uint64_t del = word ^ (kOnes * 0x7F);
  return ((word - kSpaces) & ~word & kHighs) | ((del - kOnes) & ~del & kHighs) | (word & kHighs);
}

bool is_plain_printable(std::string_view text) {
  const char* at = text.data();
  size_t left = text.size();
  uint64_t not_spaces = 0;
  for (; left >= 8; at += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if (outside_printable(word) != 0) return false;
    not_spaces |= word ^ kSpaces;
  }
  if (left != 0) {
    // Byte by byte into the padded word: a copy of a length known only here
    // is a library call, dearer than these few bytes.
    uint64_t word = kSpaces;
    for (size_t i = 0; i < left; ++i) {
      word &= ~(uint64_t{0xFF} << (8 * i));
      word |= uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
    }
    if (outside_printable(word) != 0) return false;
    not_spaces |= word ^ kSpaces;
  }
  return not_spaces != 0;
}

}  // namespace

std::optional<EngineError> validate_text_component(std::string_view text, size_t max_bytes, std::string_view code,
                                                   std::string_view label) {
  if (text.size() <= max_bytes && is_plain_printable(text)) return std::nullopt;
  if (is_blank_text(text)) return EngineError::build(code, std::string(label) + " must not be empty");
  if (text.size() > max_bytes) return EngineError::build(code, std::string(label) + " exceeds the maximum length");
  if (has_control_character(text))
    return EngineError::build(code, std::string(label) + " contains an unsupported control byte");
  return std::nullopt;
}

diagnostics::EngineResult<GraphName> GraphName::create(std::string text) {
  constexpr std::string_view kCode = "invalid_argument.engine.graph_name";
  if (auto error = validate_text_component(text, kMaxBytes, kCode, "graph name")) return std::unexpected(*error);
  if (text.front() == '_')
    return std::unexpected(EngineError::build("invalid_argument.engine.graph_name_reserved",
                                              "graph name is reserved for engine internals"));
  if (text.find('/') != std::string::npos)
    return std::unexpected(EngineError::build(kCode, "graph name must not contain `/`"));
  return GraphName(std::move(text));
}

diagnostics::EngineResult<CheckedGraphText<GraphNodeId>> GraphNodeId::check(std::string& text) {
  if (auto error = validate_text_component(text, kMaxBytes, "invalid_argument.engine.graph_node_id", "graph node id"))
    return std::unexpected(*error);
  return CheckedGraphText<GraphNodeId>(text);
}

diagnostics::EngineResult<GraphNodeId> GraphNodeId::create(std::string text) {
  MORVEX_ASSIGN_OR_RETURN(auto checked, check(text));
  return GraphNodeId(std::move(checked));
}

diagnostics::EngineResult<CheckedGraphText<GraphEdgeType>> GraphEdgeType::check(std::string& text) {
  if (auto error =
          validate_text_component(text, kMaxBytes, "invalid_argument.engine.graph_edge_type", "graph edge type"))
    return std::unexpected(*error);
  if (text.front() == '_')
    return std::unexpected(EngineError::build("invalid_argument.engine.graph_edge_type_reserved",
                                              "graph edge type is reserved for engine internals"));
  return CheckedGraphText<GraphEdgeType>(text);
}

diagnostics::EngineResult<GraphEdgeType> GraphEdgeType::create(std::string text) {
  MORVEX_ASSIGN_OR_RETURN(auto checked, check(text));
  return GraphEdgeType(std::move(checked));
}

diagnostics::EngineResult<GraphTypeName> GraphTypeName::create(std::string text) {
  if (auto error =
          validate_text_component(text, kMaxBytes, "invalid_argument.engine.graph_type_name", "graph type name"))
    return std::unexpected(*error);
  if (text.front() == '_')
    return std::unexpected(EngineError::build("invalid_argument.engine.graph_type_name_reserved",
                                              "graph type name is reserved for engine internals"));
  return GraphTypeName(std::move(text));
}

}  // namespace morvex::engine::data::graph
