/*
 * Ties the two clone records to the shared JSON codecs by listing their fields, with the reading
 * and writing rules given per field. A stage's text comes from one name table, which both the JSON
 * kind and name() use. name() indexes that table by the enumerator's value, so the enum and the
 * table must keep the same order.
 */
#include "executor/types/hub/hub_clone_records.h"

#include "executor/types/common/described_record_members.h"

namespace morvex::executor::types::hub {

namespace cj = core::json;

namespace hub_clone_record_descriptions {

using StageKind = cj::UnitVariantKind<HubCloneProgressStage, kHubCloneProgressStageNames>;
// An unset member is omitted when writing, and an array may stop before it. The members using this
// stay together after dataset, so a shortened array drops only optional values.
constexpr auto kOptionalTail = cj::left_out | cj::may_end_array;

}  // namespace hub_clone_record_descriptions

MORVEX_DESCRIBED_RESULT_IN(hub_clone_record_descriptions, HubCloneResult, MORVEX_FIELD(dataset), MORVEX_FIELD(branch),
                           MORVEX_FIELD(dest), MORVEX_FIELD(manifest_hash), MORVEX_FIELD(object_count),
                           MORVEX_FIELD(total_bytes))
MORVEX_DESCRIBED_RESULT_IN(hub_clone_record_descriptions, HubCloneProgress, cj::field<StageKind>("stage", &R::stage),
                           MORVEX_FIELD(dataset), MORVEX_FIELD(branch, kOptionalTail),
                           MORVEX_FIELD(manifest_hash, kOptionalTail), MORVEX_FIELD(object_count, kOptionalTail),
                           MORVEX_FIELD(total_bytes, kOptionalTail), MORVEX_FIELD(index, kOptionalTail),
                           MORVEX_FIELD(bytes, kOptionalTail))
std::string_view name(HubCloneProgressStage stage) { return kHubCloneProgressStageNames[static_cast<size_t>(stage)]; }

}  // namespace morvex::executor::types::hub
