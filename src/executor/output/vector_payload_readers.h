// Readers of the struct-shaped payloads of the vector results, as the IPC
// client reads them back from the owner: the single-key writes
// "vector_write_result" (commit and vector_revision required),
// "vector_metadata_update_result" and "vector_embedding_update_result" (both
// optional), "vector_delete_result" (commit optional, no revision) and
// "vector_bulk_delete_result" (no key); and the text-cursor pages
// "vector_key_page" (keys), "vector_scan_result" and "vector_sample_result"
// (VectorVersionedData; the sample also `total_count`) and
// "vector_collection_list" (VectorCollectionInfo). Each is read from its
// description (described_payloads.h).
//
// API:
//   read_struct_payload(payload, source, std::type_identity<P>{})   P one of the nine payloads
#pragma once

#include "executor/output/described_payloads.h"
