#include "executor/types/hub/hub_clone_records.h"

#include "executor/types/common/described_record_members.h"

namespace morvex::executor::types::hub {

namespace cj = core::json;

namespace hub_clone_record_descriptions {

using StageKind = cj::UnitVariantKind<HubCloneProgressStage, kHubCloneProgressStageNames>;
constexpr auto kOptionalTail = cj::left_out | cj::may_end_array;

constexpr auto kHubCloneResult = common::result_record(cj::describe<HubCloneResult>(
    "HubCloneResult", cj::field("dataset", &HubCloneResult::dataset), cj::field("branch", &HubCloneResult::branch),
    cj::field("dest", &HubCloneResult::dest), cj::field("manifest_hash", &HubCloneResult::manifest_hash),
    cj::field("object_count", &HubCloneResult::object_count),
    cj::field("total_bytes", &HubCloneResult::total_bytes)));

constexpr auto kHubCloneProgress = common::result_record(cj::describe<HubCloneProgress>(
    "HubCloneProgress", cj::field<StageKind>("stage", &HubCloneProgress::stage),
    cj::field("dataset", &HubCloneProgress::dataset),
    cj::field("branch", &HubCloneProgress::branch, kOptionalTail),
    cj::field("manifest_hash", &HubCloneProgress::manifest_hash, kOptionalTail),
    cj::field("object_count", &HubCloneProgress::object_count, kOptionalTail),
    cj::field("total_bytes", &HubCloneProgress::total_bytes, kOptionalTail),
    cj::field("index", &HubCloneProgress::index, kOptionalTail),
    cj::field("bytes", &HubCloneProgress::bytes, kOptionalTail)));

}  // namespace hub_clone_record_descriptions

MORVEX_RECORD_CODECS_WITH_TREE(HubCloneResult, hub_clone_record_descriptions::kHubCloneResult)
MORVEX_RECORD_CODECS_WITH_TREE(HubCloneProgress, hub_clone_record_descriptions::kHubCloneProgress)

std::string_view name(HubCloneProgressStage stage) { return kHubCloneProgressStageNames[static_cast<size_t>(stage)]; }

}  // namespace morvex::executor::types::hub
