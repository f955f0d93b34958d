/*
 * Maps the status report to and from JSON through compile-time field tables, and gathers its
 * contents from the model registry and the provider settings. The tables nest: the report's table
 * refers to those for a provider and for the settings file, so these must be defined before it.
 * Both writing routes check the paths first and then hand the record to the codec, while reading
 * goes straight to the codec. Building the report runs one helper per provider and then fills in
 * the model and settings file facts.
 */
#include "inference/runtime/inference_status.h"

#include "core/json/record_codec.h"
#include "inference/resolve/resolved_model.h"

namespace morvex::inference::runtime {

namespace cj = core::json;
using settings::ProviderKind;

namespace {

constexpr std::array<std::string_view, 4> kConfigFileStateNames{"absent", "readable", "unreadable", "malformed"};
using ProviderKindKind = cj::UnitVariantKind<ProviderKind, settings::kProviderKindNames>;
using ConfigFileStateKind = cj::UnitVariantKind<settings::ConfigFileState, kConfigFileStateNames>;

constexpr auto kConfigFileStatus =
    cj::describe<settings::ConfigFileStatus>(
        "ConfigFileStatus", cj::field<PathTextKind>("path", &settings::ConfigFileStatus::path),
        cj::field<ConfigFileStateKind>("state", &settings::ConfigFileStatus::state))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

// Serves both the standalone ProviderStatus codecs and the elements of "providers" in the full
// report, so a field changed here changes in both.
constexpr auto kProviderStatus =
    cj::describe<ProviderStatus>(
        "ProviderStatus", cj::field<ProviderKindKind>("provider", &ProviderStatus::provider),
        cj::field("feature_enabled", &ProviderStatus::feature_enabled),
        cj::field("requires_api_key", &ProviderStatus::requires_api_key),
        cj::field("key_present", &ProviderStatus::key_present), cj::field("key_env_var", &ProviderStatus::key_env_var),
        cj::field("key_source", &ProviderStatus::key_source), cj::field("base_url", &ProviderStatus::base_url),
        cj::field("base_url_env_var", &ProviderStatus::base_url_env_var),
        cj::field("base_url_source", &ProviderStatus::base_url_source), cj::field("ready", &ProviderStatus::ready),
        cj::field("model_prefix", &ProviderStatus::model_prefix))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

constexpr auto kInferenceStatus =
    cj::describe<InferenceStatus>(
        "InferenceStatus", cj::field("local_execution", &InferenceStatus::local_execution),
        cj::field("model_download", &InferenceStatus::model_download),
        cj::field<cj::ListKind<cj::DescribedKind<kProviderStatus>>>("providers", &InferenceStatus::providers),
        cj::field<PathTextKind>("models_dir", &InferenceStatus::models_dir),
        cj::field("models_downloaded", &InferenceStatus::models_downloaded),
        cj::field("models_catalogued", &InferenceStatus::models_catalogued),
        cj::field("local_remedy", &InferenceStatus::local_remedy),
        cj::field<cj::OptionalKind<cj::DescribedKind<kConfigFileStatus>>>("config_file", &InferenceStatus::config_file))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

// Covers the fields the tables declare with PathTextKind. A path field added to either table needs
// a check here too, because the callers return success once the record is written. An absent
// config_file has no path to check and passes.
Result<void, RecordWriteError> check_status_paths(const InferenceStatus& status) {
  MORVEX_TRY(check_path_text(status.models_dir));
  if (status.config_file) MORVEX_TRY(check_path_text(status.config_file->path));
  return {};
}

// For the local provider, cloud is false, so feature_enabled, requires_api_key, key_present and
// ready all end up false, whatever key the settings return.
ProviderStatus provider_status(ProviderKind provider, const settings::ProviderSettings& settings) {
  const bool cloud = provider != ProviderKind::local;
  ProviderStatus status;
  status.provider = provider;
  status.feature_enabled = cloud;
  status.requires_api_key = cloud;
  if (auto variable = settings::key_variable(provider)) status.key_env_var = std::string(*variable);
  if (auto variable = settings::base_url_variable(provider)) status.base_url_env_var = std::string(*variable);
  // Only the key's source is kept; the value goes out of scope here.
  if (auto key = settings.key(provider); key && status.requires_api_key) {
    // Presence and source are set together, so a source is reported only when key_present is true.
    status.key_present = true;
    status.key_source = settings::label(key->source);
  }
  // Kept in a named variable because the next call takes a pointer to its content; a null pointer
  // there means that no override is set.
  const auto override_url = settings.base_url(provider);
  auto reported =
      settings::reported_base_url(settings::default_base_url(provider), override_url ? &*override_url : nullptr);
  status.base_url = std::move(reported.base_url);
  status.base_url_source = std::move(reported.base_url_source);
  // As requires_api_key equals cloud, this comes down to a cloud provider having a key: with one,
  // true && (true || false) gives true; without one, true && (false || false) gives false.
  status.ready = cloud && (status.key_present || !status.requires_api_key);
  status.model_prefix = std::string(settings::name(provider)) + ":";
  return status;
}

}  // namespace

// The generated codecs suffice here because this record holds no filesystem path; InferenceStatus
// writes its own to put the path check first.
MORVEX_RECORD_CODECS_WITH_TREE(ProviderStatus, kProviderStatus)

Result<void, RecordWriteError> InferenceStatus::serialize(cj::JsonWriter& writer) const {
  // Must come before write_record, so that a refused report leaves nothing in the writer.
  MORVEX_TRY(check_status_paths(*this));
  cj::write_record<kInferenceStatus>(writer, *this);
  return {};
}

Result<nlohmann::json, RecordWriteError> InferenceStatus::to_value_tree() const {
  MORVEX_TRY(check_status_paths(*this));
  return cj::record_tree<kInferenceStatus>(*this);
}

Result<InferenceStatus, cj::JsonReadError> InferenceStatus::deserialize(const cj::JsonContent& value,
                                                                         cj::ContentSource source) {
  return cj::read_record<kInferenceStatus>(value, source);
}

Result<InferenceStatus, cj::JsonReadError> InferenceStatus::deserialize(const nlohmann::json& tree) {
  return cj::read_record_tree<kInferenceStatus>(tree);
}

Result<settings::ConfigFileStatus, cj::JsonReadError> read_config_file_status(const cj::JsonContent& value,
                                                                               cj::ContentSource source) {
  return cj::read_record<kConfigFileStatus>(value, source);
}

InferenceStatus build_inference_status(const registry::ModelRegistry& registry,
                                       const settings::ProviderSettings& settings) {
  InferenceStatus status;
  // Fixes the order of the "providers" array. A provider kind missing from this list is missing
  // from the report.
  constexpr ProviderKind kReportOrder[] = {ProviderKind::openai, ProviderKind::anthropic, ProviderKind::google,
                                           ProviderKind::local};
  for (ProviderKind provider : kReportOrder)
    status.providers.push_back(provider_status(provider, settings));
  status.models_dir = registry.models_dir();
  // Both counts are sizes of lists fetched for this report alone and then dropped.
  status.models_downloaded = registry.list_local().size();
  status.models_catalogued = registry.list_available().size();
  status.local_remedy = std::string(resolve::kCloudOnlyRemedy);
  status.config_file = settings.config_file();
  // Constant, in line with the local provider never being ready and the cloud-only remedy being
  // set on every report.
  status.local_execution = false;
  status.model_download = false;
  return status;
}

}  // namespace morvex::inference::runtime
