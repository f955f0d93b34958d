// The validated texts graph rows are addressed by: GraphName, GraphNodeId,
// GraphEdgeType and the ontology's GraphTypeName. Each becomes a
// length-prefixed key component, so each is bounded and free of control
// characters; names beginning with "_" are the engine's where noted.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::graph {

// Not blank, at most `max_bytes`, no control character (decoded); messages
// start with `label`. Shared by the graph names and the binding key.
std::optional<diagnostics::EngineError> validate_text_component(std::string_view text, size_t max_bytes,
                                                                std::string_view code, std::string_view label);

// Immutable values; any thread. The checked text is taken over by
// reference to its temporary, one move less per name: a bulk load makes
// three names per edge.
class GraphName {
 public:
  static constexpr size_t kMaxBytes = 256;
  // The text check, then no leading "_" (reserved), then no "/".
  static diagnostics::EngineResult<GraphName> create(std::string text);
  const std::string& as_str() const { return text_; }
  auto operator<=>(const GraphName&) const = default;

 private:
  explicit GraphName(std::string&& text) : text_(std::move(text)) {}
  std::string text_;
};

// A text that passed a name's check, still in its owner's string: turned
// into the name (by conversion, straight into where the name is built) it
// moves the text once. A load makes three names per edge, and each pass
// through a result and a parameter on the way into its edge was a move more.
// Made only by the check; converted at most once, while the string lives.
template <class Name>
class CheckedGraphText {
 public:
  operator Name() && { return Name(std::move(*text_)); }

 private:
  friend Name;
  explicit CheckedGraphText(std::string& text) : text_(&text) {}
  std::string* text_;
};

class GraphNodeId {
 public:
  static constexpr size_t kMaxBytes = 1024;
  static diagnostics::EngineResult<GraphNodeId> create(std::string text);
  // The check create makes, with the text left in `text` until the result is converted.
  static diagnostics::EngineResult<CheckedGraphText<GraphNodeId>> check(std::string& text);
  const std::string& as_str() const { return text_; }
  auto operator<=>(const GraphNodeId&) const = default;

 private:
  friend class CheckedGraphText<GraphNodeId>;
  explicit GraphNodeId(std::string&& text) : text_(std::move(text)) {}
  std::string text_;
};

class GraphEdgeType {
 public:
  static constexpr size_t kMaxBytes = 256;
  // The text check, then no leading "_" (reserved); "/" is allowed.
  static diagnostics::EngineResult<GraphEdgeType> create(std::string text);
  // The checks create makes, with the text left in `text` until the result is converted.
  static diagnostics::EngineResult<CheckedGraphText<GraphEdgeType>> check(std::string& text);
  const std::string& as_str() const { return text_; }
  auto operator<=>(const GraphEdgeType&) const = default;

 private:
  friend class CheckedGraphText<GraphEdgeType>;
  explicit GraphEdgeType(std::string&& text) : text_(std::move(text)) {}
  std::string text_;
};

class GraphTypeName {
 public:
  static constexpr size_t kMaxBytes = 256;
  // The text check, then no leading "_" (reserved).
  static diagnostics::EngineResult<GraphTypeName> create(std::string text);
  const std::string& as_str() const { return text_; }
  auto operator<=>(const GraphTypeName&) const = default;

 private:
  explicit GraphTypeName(std::string&& text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace morvex::engine::data::graph
