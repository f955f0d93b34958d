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
//   read_struct_payload(payload, source, std::type_identity<P>{})   from described_payloads.h, one
//   description or one page name per payload
#pragma once

#include "executor/output/described_payloads.h"
