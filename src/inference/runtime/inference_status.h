// The inference status report, the payload of "inference_status": whether
// anything runs locally, where the model files live and how many are there,
// each provider's readiness with the variables that configure it and the
// sources of its key and base URL, and the settings file's state. It names
// where a key comes from, never the key.
//
//   InferenceStatus {local_execution, model_download, providers: [ProviderStatus],
//                    models_dir: path, models_downloaded: u64, models_catalogued: u64,
//                    local_remedy?, config_file?: ConfigFileStatus}
//   ProviderStatus  {provider, feature_enabled, requires_api_key, key_present, key_env_var?,
//                    key_source?, base_url?, base_url_env_var?, base_url_source?, ready, model_prefix}
//   ConfigFileStatus {path, state}        state: "absent" | "readable" | "unreadable" | "malformed"
// Every member is written, an absent one as null; compact text in this
// order, or a value tree. A path that is not UTF-8 makes the whole report
// unwritable ("path contains invalid UTF-8 characters"). Read from buffered
// content or a value tree, object form (undeclared members skipped, a
// repeat refused, missing or null optionals absent) or array form (every
// place present, null allowed for optionals). The two enumerations read
// from their word or from a one-key map whose value is null.
//
// API:
//   build_inference_status(registry, settings)   never fails; asks key then base URL per
//                                                provider, in the order openai, anthropic, google, local
//   status.serialize(writer) / to_value_tree()   refused for a path that is not UTF-8
//   InferenceStatus::deserialize(content, source) / (tree); the same for ProviderStatus
//   read_config_file_status(content, source)
#pragma once

#include <filesystem>

#include "core/json/record_members.h"
#include "inference/registry/model_registry.h"
#include "inference/runtime/path_text_kind.h"
#include "inference/settings/provider_kind.h"
#include "inference/settings/provider_settings.h"

namespace morvex::inference::runtime {

struct ProviderStatus {
  settings::ProviderKind provider = settings::ProviderKind::local;
  bool feature_enabled = false;
  bool requires_api_key = false;
  bool key_present = false;
  std::optional<std::string> key_env_var;
  std::optional<std::string> key_source;
  std::optional<std::string> base_url;
  std::optional<std::string> base_url_env_var;
  std::optional<std::string> base_url_source;
  bool ready = false;
  std::string model_prefix;

  MORVEX_RECORD_MEMBERS(ProviderStatus);
};

struct InferenceStatus {
  bool local_execution = false;
  bool model_download = false;
  std::vector<ProviderStatus> providers;
  std::filesystem::path models_dir;
  uint64_t models_downloaded = 0;
  uint64_t models_catalogued = 0;
  std::optional<std::string> local_remedy;
  std::optional<settings::ConfigFileStatus> config_file;

  Result<void, RecordWriteError> serialize(core::json::JsonWriter& writer) const;
  Result<nlohmann::json, RecordWriteError> to_value_tree() const;
  static Result<InferenceStatus, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<InferenceStatus, core::json::JsonReadError> deserialize(const nlohmann::json& tree);

  friend bool operator==(const InferenceStatus&, const InferenceStatus&) = default;
};

Result<settings::ConfigFileStatus, core::json::JsonReadError> read_config_file_status(
    const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);

InferenceStatus build_inference_status(const registry::ModelRegistry& registry,
                                       const settings::ProviderSettings& settings);

}  // namespace morvex::inference::runtime
