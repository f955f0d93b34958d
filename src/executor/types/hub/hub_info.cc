#include "executor/types/hub/hub_info.h"

#include "executor/types/common/described_record_members.h"

namespace morvex::executor::types::hub {

namespace cj = core::json;

namespace hub_info_record {

constexpr auto kHubInfo = common::result_record(cj::describe<HubInfo>(
    "HubInfo", cj::field("protocol_version", &HubInfo::protocol_version),
    cj::field("server_implementation", &HubInfo::server_implementation),
    cj::field("server_version", &HubInfo::server_version), cj::field("hash_algorithm", &HubInfo::hash_algorithm),
    cj::field("max_object_size_bytes", &HubInfo::max_object_size_bytes),
    cj::field("max_manifest_size_bytes", &HubInfo::max_manifest_size_bytes),
    cj::field("max_dataset_size_bytes", &HubInfo::max_dataset_size_bytes),
    cj::field("supported_object_content_types", &HubInfo::supported_object_content_types),
    cj::field("telemetry_endpoint_enabled", &HubInfo::telemetry_endpoint_enabled)));

}  // namespace hub_info_record

MORVEX_RECORD_CODECS_WITH_TREE(HubInfo, hub_info_record::kHubInfo)

}  // namespace morvex::executor::types::hub
