/*
 * Describes the capability record to the JSON codecs in a single table, which the macro at the end
 * uses for writing and for reading back.
 */
#include "inference/registry/inference_capability.h"

#include "core/json/record_codec.h"

namespace morvex::inference::registry {

namespace json = core::json;

namespace {

using C = InferenceCapability;

// The sequence of rows is also the meaning of each place in the array form, so moving a row
// changes what an array says. `provider` comes before `model` here, the reverse of
// `AvailabilityDetails`. An array of three values reads with both optional members absent, whereas
// one of five is refused for lack of `can_generate`.
constexpr auto kInferenceCapability = json::describe<C>(
    "InferenceCapability",
    json::field<json::UnitVariantKind<settings::ProviderKind, settings::kProviderKindNames>>("provider", &C::provider),
    json::field("model", &C::model),
    json::field<json::UnitVariantKind<AvailabilityKind, kAvailabilityKindNames>>("availability", &C::availability),
    json::field("pull_spec", &C::pull_spec, json::left_out | json::may_end_array),
    json::field("size_bytes", &C::size_bytes, json::left_out | json::may_end_array),
    json::field("can_generate", &C::can_generate), json::field("can_tokenize", &C::can_tokenize),
    json::field("can_embed", &C::can_embed), json::field("can_rank", &C::can_rank),
    json::field("requires_network", &C::requires_network), json::field("requires_api_key", &C::requires_api_key),
    json::field("provider_feature_enabled", &C::provider_feature_enabled),
    json::field("network_enabled", &C::network_enabled), json::field("embedding_dim", &C::embedding_dim),
    json::field("supports_tools", &C::supports_tools), json::field("supports_json_object", &C::supports_json_object),
    json::field("supports_json_schema", &C::supports_json_schema),
    json::field("supports_logprobs", &C::supports_logprobs))
                                        .repeats(json::RepeatedFields::refused);

}  // namespace

// Must stay paired with the member macro in the struct, which declares what is defined here,
// reading from a value tree included.
MORVEX_RECORD_CODECS_WITH_TREE(InferenceCapability, kInferenceCapability)

}  // namespace morvex::inference::registry
