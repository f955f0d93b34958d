/*
 * Lists the fields of the hub's server info for the shared JSON codecs, which generate its readers
 * and writers.
 */
#include "executor/types/hub/hub_info.h"

#include "executor/types/common/described_record_members.h"

namespace morvex::executor::types::hub {

namespace cj = core::json;

// None of the nine fields is optional, so a hub answer lacking one fails to read as a whole.
MORVEX_DESCRIBED_RESULT(HubInfo, MORVEX_FIELD(protocol_version), MORVEX_FIELD(server_implementation),
                        MORVEX_FIELD(server_version), MORVEX_FIELD(hash_algorithm), MORVEX_FIELD(max_object_size_bytes),
                        MORVEX_FIELD(max_manifest_size_bytes), MORVEX_FIELD(max_dataset_size_bytes),
                        MORVEX_FIELD(supported_object_content_types), MORVEX_FIELD(telemetry_endpoint_enabled))

}  // namespace morvex::executor::types::hub
