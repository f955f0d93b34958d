// The functions offered to a model:
//   Tool {type: "function", function: FunctionDef}          internally tagged
//   FunctionDef {name, description?, parameters?: any JSON value, strict?: bool}
// `parameters` is kept as a value tree (keys in byte order, written back in
// that order); null there is absent. Written as compact text or a value
// tree, absent members left out; read from buffered content or a value tree,
// object or array form, undeclared members skipped, a repeat refused.
//
// API:
//   tool.serialize(writer) / to_value_tree() / Tool::deserialize(content, source) / (tree)
//   likewise FunctionDef
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"

namespace morvex::inference::wire {

struct FunctionDef {
  std::string name;
  std::optional<std::string> description;
  std::optional<nlohmann::json> parameters;
  std::optional<bool> strict;

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  static Result<FunctionDef, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<FunctionDef, core::json::JsonReadError> deserialize(const nlohmann::json& tree);

  friend bool operator==(const FunctionDef&, const FunctionDef&) = default;
};

struct Tool {
  FunctionDef function;

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  static Result<Tool, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<Tool, core::json::JsonReadError> deserialize(const nlohmann::json& tree);

  friend bool operator==(const Tool&, const Tool&) = default;
};

}  // namespace morvex::inference::wire
