/*
 * Defines the engine settings' codecs from one field table, along with two sets of pooling names
 * and a debug text. The wire uses the lower-case names, while the debug text uses the capitalised
 * ones.
 */
#include "inference/wire/model_config.h"

#include "core/json/record_codec.h"
#include "inference/wire/wire_kinds.h"

namespace morvex::inference::wire {

namespace cj = core::json;

namespace {

// Must stay in the order of Pooling and kPoolingNames: last is 2, which gives "Last" here and
// "last" on the wire.
constexpr std::array<std::string_view, 4> kPoolingDisplayNames{"Mean", "Cls", "Last", "Rank"};

using PoolingKind = cj::UnitVariantKind<Pooling, kPoolingNames>;
constexpr auto kConfigOptional = cj::left_out | cj::may_end_array;

// Every field carries the optional flags, so {} reads as a config with nothing set. n_gpu_layers
// is the one signed number, so -1 is an ordinary value for it.
constexpr auto kModelConfig =
    cj::describe<ModelConfig>(
        "ModelConfig", cj::field("n_ctx", &ModelConfig::n_ctx, kConfigOptional),
        cj::field<cj::OptionalKind<I32Kind>>("n_gpu_layers", &ModelConfig::n_gpu_layers, kConfigOptional),
        cj::field("n_batch", &ModelConfig::n_batch, kConfigOptional),
        cj::field("n_threads", &ModelConfig::n_threads, kConfigOptional),
        cj::field("flash_attn", &ModelConfig::flash_attn, kConfigOptional),
        cj::field<cj::OptionalKind<PoolingKind>>("pooling", &ModelConfig::pooling, kConfigOptional),
        cj::field("chat_format", &ModelConfig::chat_format, kConfigOptional))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

// Keeps absent apart from zero: an unset n_ctx shows as None, a stored 0 as Some(0). The show
// function runs only when there is a value.
template <class T, class Show>
std::string shown(const std::optional<T>& value, Show show) {
  return value ? "Some(" + show(*value) + ")" : "None";
}

}  // namespace

std::string_view name(Pooling pooling) { return kPoolingNames[static_cast<size_t>(pooling)]; }
std::string_view display_name(Pooling pooling) { return kPoolingDisplayNames[static_cast<size_t>(pooling)]; }

MORVEX_RECORD_CODECS_WITH_TREE(ModelConfig, kModelConfig)

std::string debug_string(const ModelConfig& config) {
  // Since the text serves as a cache key, a setting left out of it would let two different configs
  // share a key, and changing the wording or order changes the keys.
  const auto number = [](auto n) { return std::to_string(n); };
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  return "ModelConfig { n_ctx: " + shown(config.n_ctx, number) +
         ", n_gpu_layers: " + shown(config.n_gpu_layers, number) + ", n_batch: " + shown(config.n_batch, number) +
         ", n_threads: " + shown(config.n_threads, number) + ", flash_attn: " + shown(config.flash_attn, flag) +
         ", pooling: " + shown(config.pooling, [](Pooling p) { return std::string(display_name(p)); }) +
         ", chat_format: " + shown(config.chat_format, [](const std::string& text) { return cj::quoted(text); }) +
         " }";
}

}  // namespace morvex::inference::wire
