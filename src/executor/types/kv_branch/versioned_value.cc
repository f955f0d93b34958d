/*
 * Binds VersionedValue to JSON in the order value, version, timestamp, so in array form element 1
 * is the version.
 */
#include "executor/types/kv_branch/versioned_value.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

MORVEX_DESCRIBED_RECORD_AS(VersionedValue,
                           json::describe<R>(kName, MORVEX_FIELD(value), MORVEX_FIELD(version), MORVEX_FIELD(timestamp))
                               .read(json::ReadOrder::as_met))

}  // namespace morvex::executor::types::kv_branch
