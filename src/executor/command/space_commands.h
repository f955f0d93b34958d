// The records of the four space commands ("space_list", "space_create",
// "space_exists", "space_delete") and their body readers and writers. The
// readers check shape only: names are validated when the command runs. An
// absent or null `branch` is empty (the executor's default branch applies);
// `force` is false unless the body says true. "space_create" and
// "space_exists" share one field list.
//
// Writing (the command as the IPC client sends it): compact, `type` first,
// then `branch` (left out when empty), `space`, and `force` only when true.
#pragma once

#include "core/json/record_members.h"

namespace morvex::executor::command {

struct SpaceList {
  std::optional<std::string> branch;
  MORVEX_COMMAND_MEMBERS(SpaceList);
};

// `branch`, `space`: the field list of "space_create" and "space_exists".
struct SpaceNameFields {
  std::optional<std::string> branch;
  std::string space;
  friend bool operator==(const SpaceNameFields&, const SpaceNameFields&) = default;
};

struct SpaceCreate : SpaceNameFields {
  MORVEX_COMMAND_MEMBERS(SpaceCreate);
};
struct SpaceExists : SpaceNameFields {
  MORVEX_COMMAND_MEMBERS(SpaceExists);
};

struct SpaceDelete {
  std::optional<std::string> branch;
  std::string space;
  bool force = false;
  MORVEX_COMMAND_MEMBERS(SpaceDelete);
};

}  // namespace morvex::executor::command
