/*
 * Serves chat, embedding, ranking, token, pull and capability requests that name a model by its
 * string. A request is resolved first; those that would run the model then pass require_ready(),
 * and cloud calls get a fresh engine made from the current key and base URL. Errors from building
 * or calling an engine have the key scrubbed before they leave. The methods are const, and the
 * state they share and change is the generation cache, guarded by generation_mutex_.
 */
#include "inference/runtime/inference_runtime.h"

#include <algorithm>

#include "inference/error/secret_scrub.h"

namespace morvex::inference::runtime {

using error::InferenceError;
using registry::ModelTask;
using resolve::ModelUse;
using resolve::ResolvedModel;
using settings::ProviderKind;

namespace {

// An unexpected value converts to a result of any value type, so methods with different return
// types can share this.
std::unexpected<InferenceError> refuse(InferenceError error) { return std::unexpected(std::move(error)); }

std::unexpected<InferenceError> local_execution_refusal(std::string_view what) {
  return refuse(InferenceError::unsupported(error::UnsupportedKind::unsupported_operation,
                                            std::string(what) + " is not built into this binary: " +
                                                std::string(resolve::kCloudOnlyRemedy)));
}

// A local engine is cached per model string, and per model configuration when one
// sets anything (a different context size is a different engine).
std::string generation_cache_key(const ResolvedModel& resolved, const wire::ChatRequest& request) {
  // The NUL byte parts the model string from the configuration text. Local model strings
  // containing one are refused during resolution, so two different pairs cannot run together into
  // one key.
  std::string key = resolved.spec;
  // A configuration equal to the default adds nothing, so it shares its engine with a request that
  // has none.
  if (request.model_config && *request.model_config != wire::ModelConfig{}) {
    key.push_back('\0');
    key += wire::debug_string(*request.model_config);
  }
  return key;
}

}  // namespace

std::unique_ptr<InferenceRuntime> InferenceRuntime::with_settings(
    InferenceRuntimeConfig config, std::shared_ptr<const settings::ProviderSettings> settings) {
  // The registry must be built before `config` is moved into the constructor call below. A given
  // models directory wins over the environment.
  registry::ModelRegistry registry =
      config.models_dir ? registry::ModelRegistry(*config.models_dir) : registry::ModelRegistry::from_environment();
  return std::unique_ptr<InferenceRuntime>(
      new InferenceRuntime(std::move(registry), std::move(config), std::move(settings)));
}

// The one way from a model string to a ResolvedModel here, so all methods see the same registry,
// network setting and keys. Pass no use to ask about a model and a use to run it.
InferenceResult<ResolvedModel> InferenceRuntime::resolve_for(std::string_view spec,
                                                             std::optional<ModelUse> use) const {
  // Only whether a key exists matters to resolution; its value is dropped here.
  const resolve::KeyPresence has_key = [this](ProviderKind provider) { return settings_->key(provider).has_value(); };
  return resolve::resolve(registry_, config_.network_enabled, has_key, spec, use);
}

std::vector<registry::ModelInfo> InferenceRuntime::list_models() const { return registry_.list_available(); }

std::vector<registry::ModelInfo> InferenceRuntime::list_local_models() const { return registry_.list_local(); }

// Resolves without a use, so a model already on disk is ready and its path comes back. One that
// would need a download is refused with the file name and repository, so the user can place it by
// hand.
InferenceResult<PullModelOutput> InferenceRuntime::pull_model(std::string_view spec) const {
  MORVEX_ASSIGN_OR_RETURN(ResolvedModel resolved, resolve_for(spec, std::nullopt));
  MORVEX_ASSIGN_OR_RETURN(resolve::PullAction action, resolved.pull_action(config_.network_enabled));
  if (const auto* present = std::get_if<resolve::PullPresent>(&action)) {
    return PullModelOutput{resolved.spec, present->path};
  }
  // PullAction has two alternatives, and the other one has just returned.
  const auto& download = std::get<resolve::PullDownload>(action);
  return refuse(InferenceError::registry_failure(
      error::RegistryErrorKind::download_disabled,
      "model download is not built into this binary: " + std::string(resolve::kCloudOnlyRemedy) + " To use `" +
          resolved.spec + "` anyway, place `" + std::string(download.quant->file) + "` from " +
          std::string(resolve::kModelHubBase) + "/" + std::string(download.entry->hf_repo) +
          " in the models directory yourself \xE2\x80\x94 `morvex inference status` shows the directory.",
      resolved.details()));
}

// Describes a model without refusing it: a missing file or unknown name shows up in
// `availability`, and only a bad spec or failed probe is an error. With no use given, a cloud
// model reads as ready, so callers must weigh the network and key fields themselves.
InferenceResult<registry::InferenceCapability> InferenceRuntime::capability(std::string_view spec) const {
  MORVEX_ASSIGN_OR_RETURN(ResolvedModel resolved, resolve_for(spec, std::nullopt));
  const registry::AvailabilityDetails details = resolved.details();
  const ProviderKind provider = resolved.provider;
  const bool cloud = provider != ProviderKind::local;
  registry::InferenceCapability cap;
  cap.provider = provider;
  cap.model = resolved.model;
  cap.availability = details.availability;
  cap.pull_spec = details.pull_spec;
  cap.size_bytes = details.size_bytes;
  // An unknown quant also carries an entry, but its source is uncatalogued, so it reports 0 like a
  // cloud model or a plain file.
  cap.embedding_dim = resolved.source.kind == resolve::ModelSource::Kind::catalog && resolved.source.entry != nullptr
                          ? resolved.source.entry->embedding_dim
                          : 0;
  // These flags follow the provider, not the model: any name after a cloud prefix gets the same
  // answers.
  cap.can_generate = cloud;
  cap.can_tokenize = false;
  // Must agree with resolve(), which refuses embedding for Anthropic.
  cap.can_embed = provider == ProviderKind::openai || provider == ProviderKind::google;
  cap.can_rank = false;
  cap.requires_network = cloud;
  cap.requires_api_key = cloud;
  cap.provider_feature_enabled = cloud;
  cap.network_enabled = config_.network_enabled;
  cap.supports_tools = true;
  cap.supports_json_object = provider != ProviderKind::anthropic;
  cap.supports_json_schema = true;
  cap.supports_logprobs = provider == ProviderKind::openai || provider == ProviderKind::google;
  return cap;
}

InferenceResult<wire::ChatResponse> InferenceRuntime::chat(std::string_view spec,
                                                           const wire::ChatRequest& request) const {
  // An invalid request is refused before any file probe or key lookup.
  MORVEX_TRY(request.validate());
  MORVEX_ASSIGN_OR_RETURN(ResolvedModel resolved, resolve_for(spec, ModelUse::run(ModelTask::generate)));
  // Stops unusable models here, so no engine is built without network access or a key.
  MORVEX_TRY(resolved.require_ready());
  if (resolved.source.kind != resolve::ModelSource::Kind::cloud) return local_chat(resolved, request);
  MORVEX_ASSIGN_OR_RETURN(auto keyed, keyed_generation_engine(resolved));
  auto response = keyed.engine.generate_chat(request);
  // A provider's error may repeat the key it was sent, which is why the key travels with the
  // engine.
  if (!response) return refuse(error::scrub_secret(response.error(), keyed.key));
  // Callers see the model string they passed, whatever the provider calls its model.
  response->model = std::string(spec);
  return response;
}

// Looks up an engine by model string and configuration; a miss is refused, not loaded. The lock is
// held through the generation, so local chats run one at a time and unload() cannot destroy an
// engine in use.
InferenceResult<wire::ChatResponse> InferenceRuntime::local_chat(const ResolvedModel& resolved,
                                                                 const wire::ChatRequest& request) const {
  std::lock_guard lock(generation_mutex_);
  const auto found = generation_cache_.find(generation_cache_key(resolved, request));
  if (found == generation_cache_.end()) return local_execution_refusal("local model execution");
  return found->second.generate_chat(request);
}

// The text and the flag are not read. resolve() marks no tokenizing use as ready, so the caller
// gets the refusal that names the model and the reason.
InferenceResult<std::vector<uint32_t>> InferenceRuntime::tokenize(std::string_view spec, std::string_view,
                                                                  bool) const {
  MORVEX_ASSIGN_OR_RETURN(ResolvedModel resolved, resolve_for(spec, ModelUse::tokenizing()));
  MORVEX_TRY(resolved.require_ready());
  return local_execution_refusal("tokenizing");
}

// Resolves under the tokenizing use, as ModelUse has no separate one for the reverse direction.
InferenceResult<std::string> InferenceRuntime::detokenize(std::string_view spec, const std::vector<uint32_t>&) const {
  MORVEX_ASSIGN_OR_RETURN(ResolvedModel resolved, resolve_for(spec, ModelUse::tokenizing()));
  MORVEX_TRY(resolved.require_ready());
  return local_execution_refusal("detokenizing");
}

// A cloud model or a catalogue model with another task is refused as unable to rank; a catalogue
// rank model is refused for lack of local execution.
InferenceResult<RankResponse> InferenceRuntime::rank(std::string_view spec, const RankRequest&) const {
  MORVEX_ASSIGN_OR_RETURN(ResolvedModel resolved, resolve_for(spec, ModelUse::run(ModelTask::rank)));
  MORVEX_TRY(resolved.require_ready());
  return local_execution_refusal("ranking");
}

// The all-or-nothing form of embed_batch(): the first failed item refuses the whole response, and
// its position is named in the message.
InferenceResult<wire::EmbeddingsResponse> InferenceRuntime::embeddings(std::string_view spec,
                                                                       const wire::EmbeddingsRequest& request) const {
  MORVEX_ASSIGN_OR_RETURN(EmbedBatch batch, embed_batch(spec, request.input.to_vec()));
  wire::EmbeddingsResponse response;
  response.model = std::string(spec);
  response.dimension = batch.dimension;
  response.data.reserve(batch.outcomes.size());
  for (size_t i = 0; i < batch.outcomes.size(); ++i) {
    if (const auto* failed = std::get_if<EmbedFailed>(&batch.outcomes[i])) {
      return refuse(InferenceError::provider("embedding item " + std::to_string(i) + " failed [" + failed->code +
                                             "]: " + failed->message));
    }
    // The index is the position of the input text, so callers can pair vectors with inputs. The
    // vector is moved out because `batch` is local.
    response.data.push_back({static_cast<uint32_t>(i), std::move(std::get<EmbedOk>(batch.outcomes[i]).embedding)});
  }
  return response;
}

// Sends the texts through one engine call. A failure of that call refuses the batch as a whole,
// and each returned vector becomes an EmbedOk in the same order.
InferenceResult<EmbedBatch> InferenceRuntime::embed_batch(std::string_view spec,
                                                          const std::vector<std::string>& texts) const {
  MORVEX_ASSIGN_OR_RETURN(ResolvedModel resolved, resolve_for(spec, ModelUse::run(ModelTask::embed)));
  MORVEX_TRY(resolved.require_ready());
  MORVEX_ASSIGN_OR_RETURN(auto keyed, keyed_embedding_engine(resolved));
  auto vectors = keyed.engine.embed_batch(texts);
  if (!vectors) return refuse(error::scrub_secret(vectors.error(), keyed.key));
  EmbedBatch batch;
  // Read before the loop below moves the vectors out, since a moved-from vector no longer has a
  // size to rely on. The first vector speaks for all, and an empty batch has dimension 0.
  batch.dimension = vectors->empty() ? 0 : vectors->front().size();
  batch.outcomes.reserve(vectors->size());
  for (auto& vector : *vectors) batch.outcomes.emplace_back(EmbedOk{std::move(vector)});
  return batch;
}

// Returns whether anything was dropped, so unloading a model that is not held gives false, not an
// error.
InferenceResult<bool> InferenceRuntime::unload(std::optional<std::string_view> model) const {
  std::lock_guard lock(generation_mutex_);
  if (model) {
    // Trimmed as resolve() trims the spec, so surrounding spaces do not hide a cached model.
    const auto found = generation_cache_.find(settings::trim_unicode_space(*model));
    if (found == generation_cache_.end()) return false;
    generation_cache_.erase(found);
    return true;
  }
  // Must be read before the clear, or the answer would be false every time.
  const bool held = !generation_cache_.empty();
  generation_cache_.clear();
  return held;
}

ModelCacheStatus InferenceRuntime::cache_status() const {
  ModelCacheStatus status;
  {
    // The lock covers only the copying of keys; the sort that follows works on the local list.
    std::lock_guard lock(generation_mutex_);
    for (const auto& entry : generation_cache_) status.generation_models.push_back(entry.first);
  }
  std::sort(status.generation_models.begin(), status.generation_models.end());
  return status;
}

// Repeats the missing-key refusal of resolution because cloud_generation_engine() and
// cloud_embedding_engine() get here without calling require_ready().
InferenceResult<std::string> InferenceRuntime::api_key(ProviderKind provider) const {
  const auto variable = settings::key_variable(provider);
  if (!variable) {
    return refuse(InferenceError::unsupported(error::UnsupportedKind::unsupported_provider,
                                              "the local provider does not use API keys"));
  }
  auto key = settings_->key(provider);
  if (!key) {
    return refuse(InferenceError::provider_failure(error::ProviderErrorKind::missing_api_key,
                                                   resolve::missing_api_key_message(provider, *variable)));
  }
  return std::move(key->value);
}

InferenceResult<std::string> InferenceRuntime::base_url(ProviderKind provider) const {
  // Kept in a local because a pointer to its value is passed on; a null pointer means no override
  // is set.
  const auto override_url = settings_->base_url(provider);
  auto reported =
      settings::reported_base_url(settings::default_base_url(provider), override_url ? &*override_url : nullptr);
  // No URL at all marks the local provider.
  if (!reported.base_url) {
    return refuse(InferenceError::unsupported(error::UnsupportedKind::unsupported_provider,
                                              "the local provider is not reached over HTTP"));
  }
  return std::move(*reported.base_url);
}

// Returns the engine together with its key, so the caller can scrub errors from later calls.
InferenceResult<InferenceRuntime::KeyedEngine<GenerationEngine>> InferenceRuntime::keyed_generation_engine(
    const ResolvedModel& resolved) const {
  MORVEX_ASSIGN_OR_RETURN(std::string key, api_key(resolved.provider));
  MORVEX_ASSIGN_OR_RETURN(std::string url, base_url(resolved.provider));
  // The key is passed as a copy, because it is still needed for scrubbing and for the result.
  auto engine = GenerationEngine::cloud(resolved.provider, key, resolved.model);
  if (!engine) return refuse(error::scrub_secret(engine.error(), key));
  return KeyedEngine<GenerationEngine>{std::move(*engine).with_base_url(std::move(url)), std::move(key)};
}

// The embedding counterpart of keyed_generation_engine(), with the same order: key, URL, engine,
// then base URL.
InferenceResult<InferenceRuntime::KeyedEngine<cloud_embed::CloudEmbeddingEngine>>
InferenceRuntime::keyed_embedding_engine(const ResolvedModel& resolved) const {
  MORVEX_ASSIGN_OR_RETURN(std::string key, api_key(resolved.provider));
  MORVEX_ASSIGN_OR_RETURN(std::string url, base_url(resolved.provider));
  auto engine = cloud_embed::CloudEmbeddingEngine::create(resolved.provider, key, resolved.model);
  if (!engine) return refuse(error::scrub_secret(engine.error(), key));
  return KeyedEngine<cloud_embed::CloudEmbeddingEngine>{std::move(*engine).with_base_url(std::move(url)),
                                                        std::move(key)};
}

// Hands out the engine alone; the key kept beside it for scrubbing is dropped on return.
InferenceResult<GenerationEngine> InferenceRuntime::cloud_generation_engine(const ResolvedModel& resolved) const {
  MORVEX_ASSIGN_OR_RETURN(auto keyed, keyed_generation_engine(resolved));
  // A member of a local is not moved implicitly on return, so the move is written out.
  return std::move(keyed.engine);
}

InferenceResult<cloud_embed::CloudEmbeddingEngine> InferenceRuntime::cloud_embedding_engine(
    const ResolvedModel& resolved) const {
  MORVEX_ASSIGN_OR_RETURN(auto keyed, keyed_embedding_engine(resolved));
  return std::move(keyed.engine);
}

}  // namespace morvex::inference::runtime
