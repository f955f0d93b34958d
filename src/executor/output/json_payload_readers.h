// Readers of the struct-shaped payloads of the JSON-document results, as the
// IPC client reads them back from the owner: "json_write_result" (commit
// required), "json_delete_result" (commit optional), and the text-cursor
// pages "json_list_result" (document keys), "json_scan_result" and
// "json_sample_result" (JsonSampleItem; the sample also `total_count`) and
// "json_index_list" (JsonIndexDefinition). Keys are plain text here, unlike
// the Bytes keys of the KV results.
//
// API:
//   read_struct_payload(payload, source, std::type_identity<P>{})   P a page, a scan, a sample or the index list; the write and
//   delete results are read from their descriptions (described_payloads.h)
#pragma once

#include <type_traits>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/output/described_payloads.h"
#include "executor/output/output_payloads.h"

namespace morvex::executor::output {

Result<JsonListResult, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                      core::json::ContentSource source,
                                                                      std::type_identity<JsonListResult>);
Result<JsonScanResult, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                      core::json::ContentSource source,
                                                                      std::type_identity<JsonScanResult>);
Result<JsonSampleResult, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                        core::json::ContentSource source,
                                                                        std::type_identity<JsonSampleResult>);
Result<JsonIndexList, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                     core::json::ContentSource source,
                                                                     std::type_identity<JsonIndexList>);

}  // namespace morvex::executor::output
