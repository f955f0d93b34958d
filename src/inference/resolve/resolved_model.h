// Model resolution: a caller's model string becomes a ResolvedModel saying
// which provider serves the model, its name, where it comes from and whether
// it can be used now for the caller's use. No model runs locally in this
// system, so every real use of a local model resolves to a typed refusal and
// only cloud models pass `require_ready`; without a use (capability, pull)
// resolution still reports whether a catalogue model is on disk.
//
//   forms        "<provider>:<model>" (provider trimmed, ASCII case ignored; the model may
//                hold colons) | a bare catalogue name[:quant] | the path of a model file
//   ModelUse     run(task) | tokenize           to_string: "embed" ... | "tokenize";
//                                               debug_string: "Run(Embed)" ... | "Tokenize"
//   ModelSource  local_file{path} | uncatalogued{entry?} | cloud | catalog{path, entry, quant}
//   Availability the kinds of AvailabilityKind, with `requested` (task_not_supported),
//                `env_var`/`config_key` (key_missing), `pull_spec`/`size_bytes` (not_downloaded)
//
// API:
//   parse_model_spec(text)                 {provider, model} or InvalidModelSpec
//                                          "model spec is empty" / "model name is empty in spec \"..\""
//   resolve(registry, network, has_key, model, use)
//   r.require_ready()                      the refusal of every availability but ready, with details
//   r.details()                            AvailabilityDetails
//   r.pull_action(network)                 Present{path} | Download{entry, quant} | a refusal
//   missing_api_key_message(provider, env_var)
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/result.h"
#include "inference/error/inference_error.h"
#include "inference/registry/availability.h"
#include "inference/registry/catalog.h"
#include "inference/registry/model_registry.h"
#include "inference/registry/model_task.h"
#include "inference/settings/provider_kind.h"

namespace morvex::inference::resolve {

struct ModelUse {
  bool tokenize = false;
  registry::ModelTask task = registry::ModelTask::generate;  // when not tokenize
  static ModelUse run(registry::ModelTask task) { return ModelUse{false, task}; }
  static ModelUse tokenizing() { return ModelUse{true, registry::ModelTask::generate}; }
  friend bool operator==(const ModelUse& a, const ModelUse& b) {
    return a.tokenize == b.tokenize && (a.tokenize || a.task == b.task);
  }
};
std::string to_string(const ModelUse& use);
std::string debug_string(const ModelUse& use);

struct ModelSource {
  enum class Kind : uint8_t { local_file, uncatalogued, cloud, catalog };
  Kind kind = Kind::cloud;
  std::filesystem::path path;                      // local_file, catalog
  const registry::CatalogEntry* entry = nullptr;  // catalog; uncatalogued with an unknown quant
  const registry::QuantFile* quant = nullptr;     // catalog
};

struct Availability {
  registry::AvailabilityKind kind = registry::AvailabilityKind::ready;
  std::optional<ModelUse> requested;   // task_not_supported
  std::string_view env_var;            // key_missing
  std::string config_key;              // key_missing
  std::string pull_spec;               // not_downloaded
  uint64_t size_bytes = 0;             // not_downloaded
};

struct ParsedSpec {
  settings::ProviderKind provider = settings::ProviderKind::local;
  std::string model;
};
Result<ParsedSpec, error::InferenceError> parse_model_spec(std::string_view spec);

struct PullPresent {
  std::filesystem::path path;
};
struct PullDownload {
  const registry::CatalogEntry* entry = nullptr;
  const registry::QuantFile* quant = nullptr;
};
using PullAction = std::variant<PullPresent, PullDownload>;

struct ResolvedModel {
  std::string spec;
  std::string model;
  ModelSource source;
  Availability availability;
  settings::ProviderKind provider = settings::ProviderKind::local;

  Result<void, error::InferenceError> require_ready() const;
  registry::AvailabilityDetails details() const;
  Result<PullAction, error::InferenceError> pull_action(bool network_enabled) const;
};

using KeyPresence = std::function<bool(settings::ProviderKind)>;

Result<ResolvedModel, error::InferenceError> resolve(const registry::ModelRegistry& registry, bool network_enabled,
                                                     const KeyPresence& has_key, std::string_view spec,
                                                     std::optional<ModelUse> use);

std::string missing_api_key_message(settings::ProviderKind provider, std::string_view env_var);

// What a user can do about a model this build cannot run itself; it ends
// the local-model refusals and is the status report's remedy.
inline constexpr std::string_view kCloudOnlyRemedy =
    "this build runs cloud models only, and a bare model name means a local model. Either name a cloud model "
    "instead \xE2\x80\x94 `openai:<model>`, `google:<model>` or `anthropic:<model>` \xE2\x80\x94 or run `morvex "
    "inference install-local` to add local execution.";

// Where the catalogue's repositories live, for the not-downloaded message.
inline constexpr std::string_view kModelHubBase = "https://huggingface.co";

}  // namespace morvex::inference::resolve
