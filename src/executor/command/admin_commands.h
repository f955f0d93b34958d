// The records of the database commands that carry fields: "info", "health"
// and "metrics" (an optional `branch`), "describe" (optional `branch` and
// `space`) and "configure_get_key" (the `key` text). Read by the strict
// command-body rules (keys outside the list, repeats and surplus elements
// refused); written with absent fields left out.
#pragma once

#include "core/json/record_members.h"

namespace morvex::executor::command {

// An admin command that may name a branch; `Tag` tells the kinds apart.
template <int Tag>
struct BranchScoped {
  std::optional<std::string> branch;
  MORVEX_COMMAND_MEMBERS(BranchScoped);
};

using Info = BranchScoped<0>;
using Health = BranchScoped<1>;
using Metrics = BranchScoped<2>;

struct Describe {
  std::optional<std::string> branch;
  std::optional<std::string> space;
  MORVEX_COMMAND_MEMBERS(Describe);
};

struct ConfigureGetKey {
  std::string key;
  MORVEX_COMMAND_MEMBERS(ConfigureGetKey);
};

}  // namespace morvex::executor::command
