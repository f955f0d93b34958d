/*
 * Ties the availability types to JSON by way of one member table, from which the codec macro at
 * the end takes the record's layout, while the two enums are turned into text and back through
 * their name arrays.
 */
#include "inference/registry/availability.h"

#include "core/json/record_codec.h"

namespace morvex::inference::registry {

namespace json = core::json;

namespace {

using ProviderKindJson = json::UnitVariantKind<settings::ProviderKind, settings::kProviderKindNames>;
using AvailabilityKindJson = json::UnitVariantKind<AvailabilityKind, kAvailabilityKindNames>;

// Rows stand in the order in which members are written. A member added to the struct needs its own
// row here to reach the JSON.
constexpr auto kAvailabilityDetails = json::describe<AvailabilityDetails>(
    "AvailabilityDetails", json::field("model", &AvailabilityDetails::model),
    json::field<ProviderKindJson>("provider", &AvailabilityDetails::provider),
    json::field<AvailabilityKindJson>("availability", &AvailabilityDetails::availability),
    json::field("pull_spec", &AvailabilityDetails::pull_spec, json::left_out),
    json::field("size_bytes", &AvailabilityDetails::size_bytes, json::left_out),
    json::field("key_env_var", &AvailabilityDetails::key_env_var, json::left_out),
    json::field("config_key", &AvailabilityDetails::config_key, json::left_out),
    json::field("collection", &AvailabilityDetails::collection, json::left_out));

}  // namespace

// The enumerator's number is the index, so the name array has to keep the enum's order:
// `key_missing` is 7 and gives the eighth string. The index is not checked, so `kind` must be a
// declared enumerator, 0 to 8.
std::string_view name(AvailabilityKind kind) { return kAvailabilityKindNames[static_cast<size_t>(kind)]; }

Result<AvailabilityKind, json::JsonReadError> read_availability_kind(const json::JsonContent& content,
                                                                     json::ContentSource source) {
  return AvailabilityKindJson::read(content, source);
}

MORVEX_RECORD_CODECS(AvailabilityDetails, kAvailabilityDetails)

}  // namespace morvex::inference::registry
