/*
 * Checks the texts that name graphs, nodes, edge types and ontology types, and builds the name
 * values from those that pass. Each kind goes through validate_text_component with its own limit
 * and error code; all but node ids then refuse a leading `_`. For node ids and edge types, check
 * leaves the text in the caller's string, and create converts that result, which moves the text
 * out.
 */
#include "engine/data/graph/graph_names.h"

#include "engine/data/text_rules.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

using diagnostics::EngineError;

namespace {

// Printable ASCII holding something other than spaces: decoded, none of its
// characters is a control character and not all are white space, so both
// tests below pass. A load checks two ids and a type per edge, nearly all
// such text, in one pass over the bytes rather than two decoding ones.
bool is_plain_printable(std::string_view text) {
  // Bytes below 0x20 wrap to large values in the cast: a tab gives 0x09 - 0x20, which becomes 233
  // and exceeds 94, while `~` gives exactly 94 and passes.
  for (const char c : text) {
    // 0x20..0x7E in one unsigned compare.
    if (static_cast<unsigned char>(c - 0x20) > 0x7E - 0x20) return false;
  }
  // Empty text gets through the loop and is turned down here, as is text made only of spaces.
  return text.find_first_not_of(' ') != std::string_view::npos;
}

}  // namespace

std::optional<EngineError> validate_text_component(std::string_view text, size_t max_bytes, std::string_view code,
                                                   std::string_view label) {
  // A false from is_plain_printable is no refusal: text with non-ASCII characters simply goes on
  // to the decoding tests below.
  if (text.size() <= max_bytes && is_plain_printable(text)) return std::nullopt;
  // Blankness is tested before length, so an overlong run of spaces is reported as empty, not as
  // too long.
  if (is_blank_text(text)) return EngineError::build(code, std::string(label) + " must not be empty");
  if (text.size() > max_bytes) return EngineError::build(code, std::string(label) + " exceeds the maximum length");
  if (has_control_character(text))
    return EngineError::build(code, std::string(label) + " contains an unsupported control byte");
  return std::nullopt;
}

diagnostics::EngineResult<GraphName> GraphName::create(std::string text) {
  constexpr std::string_view kCode = engine_codes::kInvalidArgumentGraphName;
  if (auto error = validate_text_component(text, kMaxBytes, kCode, "graph name")) return std::unexpected(*error);
  // front() needs at least one character, so this has to follow the text check, which refuses
  // blank text.
  if (text.front() == '_')
    return std::unexpected(EngineError::build(engine_codes::kInvalidArgumentGraphNameReserved,
                                              "graph name is reserved for engine internals"));
  if (text.find('/') != std::string::npos)
    return std::unexpected(EngineError::build(kCode, "graph name must not contain `/`"));
  return GraphName(std::move(text));
}

diagnostics::EngineResult<CheckedGraphText<GraphNodeId>> GraphNodeId::check(std::string& text) {
  if (auto error = validate_text_component(text, kMaxBytes, engine_codes::kInvalidArgumentGraphNodeId, "graph node id"))
    return std::unexpected(*error);
  return CheckedGraphText<GraphNodeId>(text);
}

diagnostics::EngineResult<GraphNodeId> GraphNodeId::create(std::string text) {
  MORVEX_ASSIGN_OR_RETURN(auto checked, check(text));
  // `checked` only points at the parameter `text`, which is still alive here; the conversion is
  // rvalue-only, hence the std::move.
  return GraphNodeId(std::move(checked));
}

diagnostics::EngineResult<CheckedGraphText<GraphEdgeType>> GraphEdgeType::check(std::string& text) {
  if (auto error =
          validate_text_component(text, kMaxBytes, engine_codes::kInvalidArgumentGraphEdgeType, "graph edge type"))
    return std::unexpected(*error);
  if (text.front() == '_')
    return std::unexpected(EngineError::build(engine_codes::kInvalidArgumentGraphEdgeTypeReserved,
                                              "graph edge type is reserved for engine internals"));
  // The result refers to the caller's string, so that string must neither change nor go away
  // before the conversion.
  return CheckedGraphText<GraphEdgeType>(text);
}

diagnostics::EngineResult<GraphEdgeType> GraphEdgeType::create(std::string text) {
  MORVEX_ASSIGN_OR_RETURN(auto checked, check(text));
  return GraphEdgeType(std::move(checked));
}

diagnostics::EngineResult<GraphTypeName> GraphTypeName::create(std::string text) {
  if (auto error =
          validate_text_component(text, kMaxBytes, engine_codes::kInvalidArgumentGraphTypeName, "graph type name"))
    return std::unexpected(*error);
  if (text.front() == '_')
    return std::unexpected(EngineError::build(engine_codes::kInvalidArgumentGraphTypeNameReserved,
                                              "graph type name is reserved for engine internals"));
  return GraphTypeName(std::move(text));
}

}  // namespace morvex::engine::data::graph
