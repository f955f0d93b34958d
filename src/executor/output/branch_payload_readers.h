// Readers of the struct-shaped payloads of the branch and remote-origin
// results, as the IPC client reads them back from the owner: "branches" (a
// page of BranchItem with a text cursor), "branch_delete_result" (optional
// generations and cleanup: missing or null is absent) and
// "remote_origin_result" (an optional RemoteOriginInfo). The single-record
// branch kinds ("branch", "branch_comparison", "branch_preview",
// "branch_merge") are read by their records' own readers.
//
// API:
//   read_struct_payload(payload, source, std::type_identity<P>{})   from described_payloads.h, one
//   description or one page name per payload
#pragma once

#include "executor/output/described_payloads.h"
