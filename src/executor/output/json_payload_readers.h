// Readers of the struct-shaped payloads of the JSON-document results, as the
// IPC client reads them back from the owner: "json_write_result" (commit
// required), "json_delete_result" (commit optional), and the text-cursor
// pages "json_list_result" (document keys), "json_scan_result" and
// "json_sample_result" (JsonSampleItem; the sample also `total_count`) and
// "json_index_list" (JsonIndexDefinition). Keys are plain text here, unlike
// the Bytes keys of the KV results.
//
// API:
//   read_struct_payload(payload, source, std::type_identity<P>{})   from described_payloads.h, one
//   description or one page name per payload
#pragma once

#include "executor/output/described_payloads.h"
