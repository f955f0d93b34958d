// Parsing model strings, resolving them, and the refusals of unusable models.
#include "inference/resolve/resolved_model.h"

#include <sys/stat.h>

#include "core/debug_quoted.h"
#include "core/path_text.h"
#include "inference/settings/provider_settings.h"

namespace morvex::inference::resolve {

using error::InferenceError;
using error::ProviderErrorKind;
using error::RegistryErrorKind;
using error::UnsupportedKind;
using registry::AvailabilityKind;
using settings::ProviderKind;

namespace {

// The model string in double quotes: quotes, backslashes and control characters escaped.
std::string quoted_spec(std::string_view text) { return core::debug_quoted(text); }

// Sets the kind alone; the caller then fills the fields that belong to that kind.
Availability with_kind(AvailabilityKind kind) { return Availability{kind, std::nullopt, {}, {}, {}, 0}; }

// Keeps the refused use, because require_ready() ends its message with it, as in "it cannot rank".
Availability task_not_supported(const ModelUse& use) {
  Availability a = with_kind(AvailabilityKind::task_not_supported);
  a.requested = use;
  return a;
}

// Decides between file path and catalogue name. The suffix and separator tests look at the text
// only, so "x.gguf" is a path even when no such file exists and is later reported as path_missing,
// not as an unknown model.
bool taken_as_path(std::string_view model) {
  if (model.ends_with(".gguf") || model.find('/') != std::string_view::npos ||
      model.find('\\') != std::string_view::npos) {
    return true;
  }
  // A bare name is a path if anything of that name exists relative to the working directory, so
  // such a file or directory hides a catalogue model of the same name. A failing stat means the
  // name goes on to the catalogue.
  struct stat st {};
  return ::stat(std::string(model).c_str(), &st) == 0;
}

}  // namespace

// The word also completes the "cannot ..." sentences of require_ready().
std::string to_string(const ModelUse& use) { return use.tokenize ? "tokenize" : std::string(registry::name(use.task)); }

std::string debug_string(const ModelUse& use) {
  if (use.tokenize) return "Tokenize";
  switch (use.task) {
    case registry::ModelTask::embed: return "Run(Embed)";
    case registry::ModelTask::generate: return "Run(Generate)";
    case registry::ModelTask::rank: return "Run(Rank)";
  }
  // Reached only by a task value outside the enumeration.
  return "Run(?)";
}

// Splits off a provider only when the text before the first colon names one. " openai: a:b " gives
// openai and "a:b", while "name:quant" stays whole as a local model, so the catalogue lookup still
// sees the quant.
Result<ParsedSpec, InferenceError> parse_model_spec(std::string_view spec) {
  const std::string_view trimmed = settings::trim_unicode_space(spec);
  if (trimmed.empty()) return std::unexpected(InferenceError::invalid_model_spec("model spec is empty"));
  ParsedSpec parsed{ProviderKind::local, std::string(trimmed)};
  if (const size_t colon = trimmed.find(':'); colon != std::string_view::npos) {
    auto provider = settings::parse_provider_kind(trimmed.substr(0, colon));
    // An unrecognised prefix is no error here: it is usually a catalogue name followed by its
    // quant.
    if (provider.has_value()) {
      parsed.provider = *provider;
      parsed.model = std::string(settings::trim_unicode_space(trimmed.substr(colon + 1)));
    }
  }
  // Only a recognised provider with nothing after its colon, such as "openai: ", gets here, since
  // the trimmed spec itself is not empty.
  if (parsed.model.empty()) {
    return std::unexpected(InferenceError::invalid_model_spec("model name is empty in spec " + quoted_spec(trimmed)));
  }
  return parsed;
}

// Fails only on a malformed spec or a file probe error. Every other obstacle is recorded in
// `availability`, so capability and pull can still inspect a model that require_ready() would
// refuse.
Result<ResolvedModel, InferenceError> resolve(const registry::ModelRegistry& registry, bool network_enabled,
                                              const KeyPresence& has_key, std::string_view spec,
                                              std::optional<ModelUse> use) {
  MORVEX_ASSIGN_OR_RETURN(ParsedSpec parsed, parse_model_spec(spec));
  ResolvedModel resolved;
  // The spec keeps its provider prefix, unlike `model`. Messages quote it and the runtime's cache
  // keys start with it, so it must be trimmed the same way each time.
  resolved.spec = std::string(settings::trim_unicode_space(spec));
  resolved.model = parsed.model;
  resolved.provider = parsed.provider;

  // The cloud checks run from the most lasting obstacle to the easiest to mend: unsupported task,
  // disabled network, missing key. Nobody is told to set a key for a call that the provider could
  // not serve anyway.
  if (parsed.provider != ProviderKind::local) {
    resolved.source.kind = ModelSource::Kind::cloud;
    if (use && (use->tokenize || use->task == registry::ModelTask::rank)) {
      resolved.availability = task_not_supported(*use);
    } else if (use && use->task == registry::ModelTask::embed && parsed.provider == ProviderKind::anthropic) {
      resolved.availability = task_not_supported(*use);
    } else if (!use) {
      // Without a use a cloud model is ready whatever the network and key state; pull_action()
      // therefore tests for a cloud source before it looks at readiness.
      resolved.availability = with_kind(AvailabilityKind::ready);
    } else if (!network_enabled) {
      resolved.availability = with_kind(AvailabilityKind::network_disabled);
    } else if (has_key && has_key(parsed.provider)) {
      // An empty KeyPresence function tests false and counts as a missing key, so it is not
      // called.
      resolved.availability = with_kind(AvailabilityKind::ready);
    } else {
      Availability missing = with_kind(AvailabilityKind::key_missing);
      // The dereference relies on each cloud provider having a key variable; local models never
      // enter this branch.
      missing.env_var = *settings::key_variable(parsed.provider);
      missing.config_key = settings::to_string(parsed.provider) + ".api_key";
      resolved.availability = std::move(missing);
    }
    return resolved;
  }

  // A local model string may be a file path, and the file system would read
  // it only up to a NUL byte, naming another file.
  if (auto text = core::check_path_text("model", parsed.model); !text) {
    return std::unexpected(InferenceError::invalid_model_spec(text.error().to_string()));
  }
  // The path test comes before the catalogue lookup, so the lookup sees only bare names that match
  // nothing on disk.
  if (taken_as_path(parsed.model)) {
    const std::filesystem::path path(parsed.model);
    MORVEX_ASSIGN_OR_RETURN(const auto facts, registry::probe_model_file(path));
    resolved.source = ModelSource{ModelSource::Kind::local_file, path, nullptr, nullptr};
    // An empty `facts` means nothing is there, and a directory has facts but is not regular; both
    // become path_missing. Other probe failures have already returned as errors.
    if (!facts || !facts->regular) {
      resolved.availability = with_kind(AvailabilityKind::path_missing);
    } else {
      // An existing file is ready only when no use was given, which is what lets a pull answer
      // with its path.
      resolved.availability =
          with_kind(use ? AvailabilityKind::local_execution_not_built : AvailabilityKind::ready);
    }
    return resolved;
  }

  MORVEX_ASSIGN_OR_RETURN(const registry::CatalogLookup found, registry.lookup(parsed.model));
  if (std::holds_alternative<registry::CatalogNotFound>(found)) {
    resolved.source = ModelSource{ModelSource::Kind::uncatalogued, {}, nullptr, nullptr};
    resolved.availability = with_kind(AvailabilityKind::not_in_catalog);
  } else if (const auto* unknown = std::get_if<registry::CatalogUnknownQuant>(&found)) {
    // The entry is kept although the quant is unknown: require_ready() reads a non-null entry as
    // "right name, wrong quant" and lists the quants that exist.
    resolved.source = ModelSource{ModelSource::Kind::uncatalogued, {}, unknown->entry, nullptr};
    resolved.availability = with_kind(AvailabilityKind::not_in_catalog);
  } else {
    const auto& hit = std::get<registry::CatalogFound>(found);
    // `entry` and `quant` are borrowed pointers to catalogue rows, so those rows must outlive the
    // resolved model and any pull action made from it.
    resolved.source = ModelSource{ModelSource::Kind::catalog, hit.path, hit.entry, hit.quant};
    if (use && !use->tokenize) {
      // With a task, whether the file is on disk plays no part. A rank request on an embed model
      // is task_not_supported; an embed request on it is local_execution_not_built.
      resolved.availability = use->task == hit.entry->task ? with_kind(AvailabilityKind::local_execution_not_built)
                                                           : task_not_supported(*use);
    } else if (use) {
      // Tokenizing is not tied to a catalogue task, so there is no mismatch to test for.
      resolved.availability = with_kind(AvailabilityKind::local_execution_not_built);
    } else if (hit.present) {
      resolved.availability = with_kind(AvailabilityKind::ready);
    } else {
      Availability missing = with_kind(AvailabilityKind::not_downloaded);
      // Compares addresses, not names, so both pointers must come from the same catalogue row. The
      // default quant gives a pull spec of just "name"; another one gives "name:quant", which
      // parses back to the same file.
      const bool default_quant = registry::find_quant(*hit.entry, hit.entry->default_quant) == hit.quant;
      missing.pull_spec = default_quant ? std::string(hit.entry->name)
                                        : std::string(hit.entry->name) + ":" + std::string(hit.quant->quant);
      missing.size_bytes = hit.quant->size_bytes;
      resolved.availability = std::move(missing);
    }
  }
  return resolved;
}

// Copies the extra fields only for the kind they belong to, leaving the others at their defaults.
// The result holds its own strings, including a copy of the viewed `env_var`, so it can travel
// inside an error.
registry::AvailabilityDetails ResolvedModel::details() const {
  registry::AvailabilityDetails d;
  d.model = model;
  d.provider = provider;
  d.availability = availability.kind;
  if (availability.kind == AvailabilityKind::not_downloaded) {
    d.pull_spec = availability.pull_spec;
    d.size_bytes = availability.size_bytes;
  }
  if (availability.kind == AvailabilityKind::key_missing) {
    d.key_env_var = std::string(availability.env_var);
    d.config_key = availability.config_key;
  }
  return d;
}

// Maps each kind to one error whose type tells programs what went wrong and whose text tells the
// user what to do next. It probes nothing and relies on what resolve() stored.
Result<void, InferenceError> ResolvedModel::require_ready() const {
  // Built once and moved into the error. Each path through the switch uses it at most once, so a
  // new case must not call two refusal helpers.
  auto d = details();
  const auto refuse_registry = [&](RegistryErrorKind kind, std::string message) -> Result<void, InferenceError> {
    return std::unexpected(InferenceError::registry_failure(kind, std::move(message), std::move(d)));
  };
  const auto refuse_unsupported = [&](UnsupportedKind kind, std::string message) -> Result<void, InferenceError> {
    return std::unexpected(InferenceError::unsupported(kind, std::move(message), std::move(d)));
  };
  // Empty unless the kind is task_not_supported, the one kind that records a request.
  const std::string use = availability.requested ? to_string(*availability.requested) : std::string();
  switch (availability.kind) {
    case AvailabilityKind::ready: return {};
    case AvailabilityKind::not_in_catalog:
      if (source.entry != nullptr) {
        std::string quants;
        // Joins the quants with commas: two rows "a" and "b" read "a, b".
        for (const auto& q : source.entry->quantizations) {
          if (!quants.empty()) quants += ", ";
          quants += q.quant;
        }
        return refuse_registry(RegistryErrorKind::unknown_model,
                               "Unknown quant in `" + model + "`: `" + std::string(source.entry->name) +
                                   "` is available as " + quants +
                                   ". Run `morvex inference models list` to see every model and quant.");
      }
      return refuse_registry(RegistryErrorKind::unknown_model,
                             "Unknown model `" + model +
                                 "`. Run `morvex inference models list` to see the catalog, or pass the path of a "
                                 "GGUF file.");
    case AvailabilityKind::path_missing:
      return refuse_registry(RegistryErrorKind::unknown_model,
                             "No model file at `" + model +
                                 "`. Pass the path of a GGUF file, or a catalog name from `morvex inference models "
                                 "list`.");
    case AvailabilityKind::task_not_supported:
      // Only a catalogue source has an entry whose task can be named. The other source with this
      // kind is cloud, where `entry` is null and the provider is named instead.
      if (source.kind == ModelSource::Kind::catalog) {
        return refuse_unsupported(UnsupportedKind::unsupported_operation,
                                  "`" + spec + "`'s task is `" + std::string(registry::name(source.entry->task)) +
                                      "`; it cannot " + use +
                                      ". Run `morvex inference models list` to see each model's task.");
      }
      return refuse_unsupported(UnsupportedKind::unsupported_operation,
                                "`" + spec + "` is served by " + settings::to_string(provider) + ", which cannot " +
                                    use + ".");
    case AvailabilityKind::local_execution_not_built:
      return refuse_unsupported(UnsupportedKind::unsupported_operation,
                                "`" + spec + "` is a local model, and this build has no local model execution: " +
                                    std::string(kCloudOnlyRemedy) + " `morvex inference status` shows which of those are ready.");
    case AvailabilityKind::provider_not_built:
      return refuse_unsupported(UnsupportedKind::unsupported_provider,
                                "the " + settings::to_string(provider) + " provider is not built into this binary");
    case AvailabilityKind::network_disabled:
      return refuse_unsupported(UnsupportedKind::unsupported_operation,
                                "`" + spec + "` is a cloud model, and network access is disabled for this runtime");
    case AvailabilityKind::key_missing:
      return std::unexpected(InferenceError::provider_failure(
          ProviderErrorKind::missing_api_key, missing_api_key_message(provider, availability.env_var), std::move(d)));
    // resolve() sets this kind only for a catalogue hit, so `source.entry` and `source.quant` are
    // both set. The path shown is the exact place where the registry looks for the file.
    case AvailabilityKind::not_downloaded:
      return refuse_registry(
          RegistryErrorKind::missing_model,
          "Model `" + model + "` is not downloaded.\n\nTo download it (" + registry::format_size(availability.size_bytes) +
              ", requires internet):\n  morvex inference models pull " + availability.pull_spec +
              "\n\nOr place the GGUF file at:\n  " + source.path.string() + "\n\nExpected file: " +
              std::string(source.quant->file) + "\nSource: " + std::string(kModelHubBase) + "/" +
              std::string(source.entry->hf_repo));
  }
  return {};
}

// Expects a model resolved without a use, since with one no local model is ready and a file
// already on disk would be refused.
Result<PullAction, InferenceError> ResolvedModel::pull_action(bool network_enabled) const {
  if (source.kind == ModelSource::Kind::cloud) {
    return std::unexpected(InferenceError::unsupported(
        UnsupportedKind::unsupported_operation,
        "`" + spec + "` is a cloud model; there is nothing to pull. Only local catalog models are fetched to disk.",
        details()));
  }
  if (availability.kind == AvailabilityKind::ready &&
      (source.kind == ModelSource::Kind::catalog || source.kind == ModelSource::Kind::local_file)) {
    // Nothing needs fetching, so the network setting is not consulted.
    return PullAction(PullPresent{source.path});
  }
  if (availability.kind == AvailabilityKind::not_downloaded && source.kind == ModelSource::Kind::catalog) {
    // A download is only described here; the caller carries it out or refuses it.
    if (network_enabled) return PullAction(PullDownload{source.entry, source.quant});
    return std::unexpected(InferenceError::registry_failure(RegistryErrorKind::download_disabled,
                                                            "model download requires network access", details()));
  }
  // Ready is reached only by cloud, catalogue and file sources, so every
  // remaining case is one that require_ready refuses.
  auto refusal = require_ready();
  // Taking error() from a result that holds none would be undefined, so a new ready source without
  // a pull action stops here.
  MORVEX_CHECK(!refusal.has_value(), "a resolved model without a pull action is ready");
  return std::unexpected(std::move(refusal).error());
}

// Adds the key page and the config command when the provider has a key record, and otherwise ends
// after the first sentence. Both resolution and the runtime's api_key() use it, so the two
// refusals read alike.
std::string missing_api_key_message(ProviderKind provider, std::string_view env_var) {
  const std::string name = settings::to_string(provider);
  const std::string var(env_var);
  if (const settings::ProviderKeyInfo* info = settings::provider_key_info(name)) {
    return var + " is not set: the " + name + " API key is missing. Get a key at " + std::string(info->key_page) +
           ", then set it with `morvex config set " + std::string(info->provider) + ".api_key <KEY>` or by exporting " +
           var + ".";
  }
  return var + " is not set: the " + name + " API key is missing.";
}

}  // namespace morvex::inference::resolve
