// Readers of the struct-shaped payloads of the vector results, as the IPC
// client reads them back from the owner: the single-key writes
// "vector_write_result" (commit and vector_revision required),
// "vector_metadata_update_result" and "vector_embedding_update_result" (both
// optional), "vector_delete_result" (commit optional, no revision) and
// "vector_bulk_delete_result" (no key); and the text-cursor pages
// "vector_key_page" (keys), "vector_scan_result" and "vector_sample_result"
// (VectorVersionedData; the sample also `total_count`) and
// "vector_collection_list" (VectorCollectionInfo).
//
// API:
//   read_struct_payload(payload, source, std::type_identity<P>{})   P one of the nine payloads
#pragma once

#include <type_traits>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/output/output_payloads.h"

namespace morvex::executor::output {

Result<VectorWriteResult, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                         core::json::ContentSource source,
                                                                         std::type_identity<VectorWriteResult>);
Result<VectorMetadataUpdateResult, core::json::JsonReadError> read_struct_payload(
    const core::json::JsonContent& payload, core::json::ContentSource source,
    std::type_identity<VectorMetadataUpdateResult>);
Result<VectorEmbeddingUpdateResult, core::json::JsonReadError> read_struct_payload(
    const core::json::JsonContent& payload, core::json::ContentSource source,
    std::type_identity<VectorEmbeddingUpdateResult>);
Result<VectorDeleteResult, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                          core::json::ContentSource source,
                                                                          std::type_identity<VectorDeleteResult>);
Result<VectorBulkDeleteResult, core::json::JsonReadError> read_struct_payload(
    const core::json::JsonContent& payload, core::json::ContentSource source,
    std::type_identity<VectorBulkDeleteResult>);
Result<VectorKeyPage, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                     core::json::ContentSource source,
                                                                     std::type_identity<VectorKeyPage>);
Result<VectorScanResult, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                        core::json::ContentSource source,
                                                                        std::type_identity<VectorScanResult>);
Result<VectorSampleResult, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                          core::json::ContentSource source,
                                                                          std::type_identity<VectorSampleResult>);
Result<VectorCollectionList, core::json::JsonReadError> read_struct_payload(
    const core::json::JsonContent& payload, core::json::ContentSource source,
    std::type_identity<VectorCollectionList>);

}  // namespace morvex::executor::output
