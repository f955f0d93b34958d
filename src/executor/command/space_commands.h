// The records of the four space commands ("space_list", "space_create",
// "space_exists", "space_delete") and their body readers and writers. The
// readers check shape only: names are validated when the command runs. An
// absent or null `branch` is empty (the executor's default branch applies);
// `force` is false unless the body says true. "space_create" and
// "space_exists" share one field list.
//
// Writing (the command as the IPC client sends it): compact, `type` first,
// then `branch` (left out when empty), `space`, and `force` only when true.
//
// API:
//   SpaceList, SpaceCreate, SpaceExists, SpaceDelete   records; serialize(writer)
//   read_space_list / read_space_create / read_space_exists / read_space_delete (body)
#pragma once

#include <optional>
#include <string>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/result.h"

namespace morvex::executor::command {

struct SpaceList {
  std::optional<std::string> branch;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const SpaceList&, const SpaceList&) = default;
};

// `branch`, `space`: the field list of "space_create" and "space_exists".
struct SpaceNameFields {
  std::optional<std::string> branch;
  std::string space;
  friend bool operator==(const SpaceNameFields&, const SpaceNameFields&) = default;
};

struct SpaceCreate : SpaceNameFields {
  void serialize(core::json::JsonWriter& writer) const;
};
struct SpaceExists : SpaceNameFields {
  void serialize(core::json::JsonWriter& writer) const;
};

struct SpaceDelete {
  std::optional<std::string> branch;
  std::string space;
  bool force = false;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const SpaceDelete&, const SpaceDelete&) = default;
};

Result<SpaceList, core::json::JsonReadError> read_space_list(const core::json::JsonContent& body);
Result<SpaceCreate, core::json::JsonReadError> read_space_create(const core::json::JsonContent& body);
Result<SpaceExists, core::json::JsonReadError> read_space_exists(const core::json::JsonContent& body);
Result<SpaceDelete, core::json::JsonReadError> read_space_delete(const core::json::JsonContent& body);

}  // namespace morvex::executor::command
