// What the runtime reports about its caches and its pulls, the payloads of
// "inference_cache_status" and "inference_model_pulled":
//   ModelCacheStatus {generation_models, embedding_models, ranking_models: [string]}
//   PullModelOutput  {model: string, path: string}
// Every member is required. Written as compact text in this order or as a
// value tree; read from buffered content or a value tree, object or array
// form, undeclared members skipped, a repeat refused. A path that is not
// valid UTF-8 cannot be written: the write is refused before anything is
// written, with "path contains invalid UTF-8 characters".
//
// API:
//   status.serialize(writer) / to_value_tree() / ModelCacheStatus::deserialize(content, source) / (tree)
//   output.serialize(writer) / to_value_tree()   refused for a path that is not UTF-8
//   PullModelOutput::deserialize(content, source) / (tree)
#pragma once

#include <filesystem>

#include "core/json/record_members.h"
#include "inference/runtime/path_text_kind.h"

namespace morvex::inference::runtime {

struct ModelCacheStatus {
  std::vector<std::string> generation_models;
  std::vector<std::string> embedding_models;
  std::vector<std::string> ranking_models;

  MORVEX_RECORD_MEMBERS(ModelCacheStatus);
};

struct PullModelOutput {
  std::string model;
  std::filesystem::path path;

  Result<void, RecordWriteError> serialize(core::json::JsonWriter& writer) const;
  Result<nlohmann::json, RecordWriteError> to_value_tree() const;
  static Result<PullModelOutput, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<PullModelOutput, core::json::JsonReadError> deserialize(const nlohmann::json& tree);

  friend bool operator==(const PullModelOutput&, const PullModelOutput&) = default;
};

}  // namespace morvex::inference::runtime
