/*
 * Reads the hub's info answer by way of one table that ties each JSON key to a struct member:
 * `read` parses the body, then hands the content to the `deserialize` that the codec macro defines
 * from that table.
 */
#include "hub/protocol/info_response.h"

#include "core/json/record_codec.h"
#include "hub/protocol/hub_value_kinds.h"

namespace morvex::hub::protocol {

namespace json = core::json;

namespace {

using InfoHashAlgorithmKind = json::UnitVariantKind<HashAlgorithm, kHashAlgorithmNames>;

// `hash_algorithm` names its kind because it is an enumeration, read through the texts in
// `kHashAlgorithmNames`. A key given twice fails the read.
constexpr auto kInfoResponseRecord = catalogue_record(json::describe<InfoResponse>(
    "InfoResponse", json::field("protocol_version", &InfoResponse::protocol_version),
    json::field("server_implementation", &InfoResponse::server_implementation),
    json::field("server_version", &InfoResponse::server_version),
    json::field<InfoHashAlgorithmKind>("hash_algorithm", &InfoResponse::hash_algorithm),
    json::field("max_object_size_bytes", &InfoResponse::max_object_size_bytes),
    json::field("max_manifest_size_bytes", &InfoResponse::max_manifest_size_bytes),
    json::field("max_dataset_size_bytes", &InfoResponse::max_dataset_size_bytes),
    json::field("supported_object_content_types", &InfoResponse::supported_object_content_types),
    json::field("telemetry_endpoint_enabled", &InfoResponse::telemetry_endpoint_enabled)));

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(InfoResponse, kInfoResponseRecord)

Result<InfoResponse, json::JsonReadError> InfoResponse::read(std::string_view body) {
  return read_answer<InfoResponse>(body);
}

}  // namespace morvex::hub::protocol
