// Readers of the struct-shaped payloads of the branch and remote-origin
// results, as the IPC client reads them back from the owner: "branches" (a
// page of BranchItem with a text cursor), "branch_delete_result" (optional
// generations and cleanup: missing or null is absent) and
// "remote_origin_result" (an optional RemoteOriginInfo). The single-record
// branch kinds ("branch", "branch_comparison", "branch_preview",
// "branch_merge") are read by their records' own readers.
//
// API:
//   read_struct_payload(payload, source, std::type_identity<P>{})   P the page of branches; the deletion and remote-origin
//   results are read from their descriptions (described_payloads.h)
#pragma once

#include <type_traits>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/output/described_payloads.h"
#include "executor/output/output_payloads.h"

namespace morvex::executor::output {

Result<Branches, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                core::json::ContentSource source,
                                                                std::type_identity<Branches>);

}  // namespace morvex::executor::output
