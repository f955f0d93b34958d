#include "executor/types/kv_branch/versioned_value.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

constexpr auto kVersionedValue = json::describe<VersionedValue>(
    "VersionedValue", json::field("value", &VersionedValue::value), json::field("version", &VersionedValue::version),
    json::field("timestamp", &VersionedValue::timestamp))
                                     .read(json::ReadOrder::as_met);

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(VersionedValue, kVersionedValue)

}  // namespace morvex::executor::types::kv_branch
