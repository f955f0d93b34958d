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

#include "core/json/record_members.h"

namespace morvex::inference::wire {

struct FunctionDef {
  std::string name;
  std::optional<std::string> description;
  std::optional<nlohmann::json> parameters;
  std::optional<bool> strict;

  MORVEX_RECORD_MEMBERS(FunctionDef);
};

struct Tool {
  FunctionDef function;

  MORVEX_RECORD_MEMBERS(Tool);
};

}  // namespace morvex::inference::wire
