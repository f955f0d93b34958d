/*
 * Decodes an HNSW artifact file with the helpers of the flat format, reading the graph's build and
 * search settings between the identity and the row count. The file holds no graph links: the graph
 * is built later from the sorted rows and these settings, so both are checked before an artifact
 * is handed out.
 */
#include "engine/data/vector/hnsw_vector_artifact.h"

#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::vector {

namespace {

constexpr uint8_t kHnswArtifactFormatVersion = 1;
constexpr uint32_t kMaxHnswWidth = 65'535;

diagnostics::EngineResult<uint16_t> read_hnsw_width(VectorArtifactCursor& cursor, std::string_view label,
                                                    std::string_view too_large) {
  MORVEX_ASSIGN_OR_RETURN(uint32_t value, cursor.u32(label));
  // The file stores 32 bits but the result has 16. Without this test 65,536 would be cut to 0, and
  // 65,552 to 16, which looks like a normal width.
  if (value > kMaxHnswWidth) return std::unexpected(vector_artifact_loss(std::string(too_large)));
  return static_cast<uint16_t>(value);
}

}  // namespace

diagnostics::EngineResult<void> HnswArtifactConfig::validate() const {
  // m must be at least 2 because the graph library divides by the logarithm of m, which is 0 for
  // 1. With m 16, an ef_construction of 8 is refused and one of 16 passes.
  if (m < 2 || ef_construction < m || ef_search < 1)
    return std::unexpected(diagnostics::EngineError::build(engine_codes::kInvalidArgumentVectorArtifact,
                                                           "HNSW vector artifact configuration is invalid"));
  return {};
}

diagnostics::EngineResult<HnswVectorArtifact> HnswVectorArtifact::create(VectorFlatArtifactIdentity identity,
                                                                         HnswArtifactConfig config,
                                                                         std::vector<FlatVectorArtifactRow> rows) {
  MORVEX_TRY(config.validate());
  // Sorting fixes the node numbers, so it must come before a graph is built from the rows. A bad
  // configuration is refused before this work is done.
  sort_vector_artifact_rows(rows);
  for (const auto& row : rows) {
    if (row.embedding.size() != identity.vector_dimension())
      return std::unexpected(
          diagnostics::EngineError::build(engine_codes::kInvalidArgumentVectorArtifact,
                                          "HNSW vector artifact row dimension does not match artifact identity"));
  }
  return HnswVectorArtifact(std::move(identity), config, std::move(rows));
}

diagnostics::EngineResult<HnswVectorArtifact> decode_hnsw_vector_artifact(std::span<const uint8_t> file) {
  MORVEX_ASSIGN_OR_RETURN(auto payload, vector_artifact_payload(file, "HNSW vector artifact checksum does not match"));
  VectorArtifactCursor cursor(payload);
  MORVEX_TRY(cursor.expect_bytes("MVHNSWIDX"));
  MORVEX_ASSIGN_OR_RETURN(uint8_t version, cursor.u8("format version"));
  if (version != kHnswArtifactFormatVersion)
    return std::unexpected(diagnostics::EngineError::build(engine_codes::kFailedPreconditionVectorArtifact,
                                                           "HNSW vector artifact format version is not supported"));
  MORVEX_ASSIGN_OR_RETURN(VectorFlatArtifactIdentity identity, decode_vector_artifact_identity(cursor));
  HnswArtifactConfig config;
  MORVEX_ASSIGN_OR_RETURN(config.m, read_hnsw_width(cursor, "HNSW m", "HNSW vector artifact m is too large"));
  MORVEX_ASSIGN_OR_RETURN(config.ef_construction,
                          read_hnsw_width(cursor, "HNSW ef construction",
                                          "HNSW vector artifact construction width is too large"));
  MORVEX_ASSIGN_OR_RETURN(config.ef_search, read_hnsw_width(cursor, "HNSW ef search",
                                                            "HNSW vector artifact search width is too large"));
  MORVEX_ASSIGN_OR_RETURN(config.seed, cursor.u64("HNSW seed"));
  // create repeats this check, but here the values came from the file, so a failure is reported as
  // a loss and not as an invalid argument.
  if (!config.validate())
    return std::unexpected(vector_artifact_loss("HNSW vector artifact configuration is invalid"));
  MORVEX_ASSIGN_OR_RETURN(uint64_t row_count, cursor.u64("row count"));
  // With dimension 128 a row takes at least 545 bytes, so a payload of 10,000 bytes admits at most
  // 18 rows.
  if (row_count != 0 && row_count > max_vector_artifact_rows(payload.size(), identity.vector_dimension()))
    return std::unexpected(vector_artifact_loss("HNSW vector artifact row count exceeds payload size"));
  std::vector<FlatVectorArtifactRow> rows;  // no capacity taken from the count
  for (uint64_t i = 0; i < row_count; ++i) {
    MORVEX_ASSIGN_OR_RETURN(FlatVectorArtifactRow row, decode_vector_artifact_row(cursor, identity.vector_dimension()));
    rows.push_back(std::move(row));
  }
  MORVEX_TRY(cursor.finish());
  return HnswVectorArtifact::create(std::move(identity), config, std::move(rows));
}

}  // namespace morvex::engine::data::vector
