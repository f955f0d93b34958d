// `ModelInfo`: one model of the built-in catalogue as the model listings give
// it ("inference_models"). Written with all ten members in declaration order,
// `local_path` as null when the file is not on disk, in compact text or as a
// value tree (keys in byte order). Read back on the IPC client from either
// form, as an object (members in any order, undeclared ones skipped, a member
// given twice refused, `local_path` missing or null alike absent) or as an
// array of the ten values in declaration order (`local_path` may be null but
// not left off). A `local_path` that is not UTF-8 has no JSON text: the
// executor refuses a listing holding one before it is written.
//
// API:
//   info.serialize(writer) / info.to_value_tree()
//   ModelInfo::deserialize(content, source) / ModelInfo::deserialize(tree)
// Reader messages: "missing field `<name>`", "duplicate field `<name>`",
// "invalid length <n>, expected struct ModelInfo with 10 elements", "invalid length <n>, expected
// fewer elements in array" (value tree) or "... expected 10 elements in sequence" (buffered),
// "invalid type: <what>, expected struct ModelInfo", the members' type messages ("usize" for
// `embedding_dim`, "u64" for `size_bytes`) and the task's messages (model_task.h).
#pragma once

#include <cstddef>
#include <filesystem>

#include "core/json/record_members.h"
#include "inference/registry/model_task.h"

namespace morvex::inference::registry {

struct ModelInfo {
  std::string name;           // the catalogue name
  ModelTask task = ModelTask::embed;
  std::string architecture;
  std::string default_quant;  // the default quantisation's name
  size_t embedding_dim = 0;   // 0 for models that do not embed
  bool is_local = false;      // the model file is in the models directory
  bool runnable = false;      // this system can run the model itself
  std::optional<std::filesystem::path> local_path;  // where the file is, when it is there
  uint64_t size_bytes = 0;    // of the model file, as the catalogue gives it
  std::string hf_repo;        // the repository on the model-file hub

  MORVEX_RECORD_MEMBERS(ModelInfo);
};

}  // namespace morvex::inference::registry
