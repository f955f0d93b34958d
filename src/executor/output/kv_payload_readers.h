// Readers of the struct-shaped payloads of the KV results, as the IPC client
// reads them back from the owner: "keys_page" (kv_list), "write_result"
// (kv_put), "delete_result" (kv_delete), "kv_scan_result" (kv_scan) and
// "sample_result" (kv_sample). Keys, values and cursors are Bytes (base64
// text or an array of byte values); `commit` is required for a put and
// optional (missing or null) for a delete; the paged kinds read their page
// keys after their own keys and then apply the page rule.
//
// `source` says how nested records report an array that is too long
// (buffered: "<n> elements in sequence"; value tree: "fewer elements in
// array"); the payload itself reads alike from both.
//
// API:
//   read_struct_payload(payload, source, std::type_identity<P>{})   P a page, a scan or a sample; the put and delete results
//   are read from their descriptions (described_payloads.h)
#pragma once

#include <type_traits>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/output/described_payloads.h"
#include "executor/output/output_payloads.h"

namespace morvex::executor::output {

Result<KeysPage, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                core::json::ContentSource source,
                                                                std::type_identity<KeysPage>);
Result<KvScanResult, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                    core::json::ContentSource source,
                                                                    std::type_identity<KvScanResult>);
Result<SampleResult, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                    core::json::ContentSource source,
                                                                    std::type_identity<SampleResult>);

}  // namespace morvex::executor::output
