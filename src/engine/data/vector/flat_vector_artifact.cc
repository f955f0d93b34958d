/*
 * Turns the bytes of an artifact file into checked, key-sorted rows. Decoding runs in sequence
 * over one cursor: the trailer is checked and cut off, then the magic, version, identity and row
 * count are read, then the rows one by one, and the result passes through create. The first error
 * ends the decoding, so a caller gets a whole artifact or none. The HNSW decoder calls the same
 * helpers, so a change to one of them changes how both formats are read.
 */
#include "engine/data/vector/flat_vector_artifact.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "core/sha256.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::vector {

namespace {

constexpr uint8_t kFlatArtifactFormatVersion = 1;

}  // namespace

// The file counts metrics from 1 and the cast from 0, so byte 3 becomes enum value 2. The
// enumerators must stay in the file's order, and the range check must come before the cast, since
// byte 0 would give -1.
diagnostics::EngineResult<VectorDistanceMetric> decode_vector_artifact_metric(uint8_t byte) {
  if (byte < 1 || byte > 3) return std::unexpected(vector_artifact_loss("flat vector artifact metric is invalid"));
  return static_cast<VectorDistanceMetric>(byte - 1);
}

// Reads the fields in file order; the cursor moves with each one, so swapping two reads would
// misread what follows. Names are checked by their own types as soon as they are read, and a
// refusal there is passed on as it is, not turned into an artifact loss.
diagnostics::EngineResult<VectorFlatArtifactIdentity> decode_vector_artifact_identity(VectorArtifactCursor& cursor) {
  MORVEX_ASSIGN_OR_RETURN(std::string artifact_text, cursor.text("artifact id"));
  MORVEX_ASSIGN_OR_RETURN(VectorArtifactId artifact_id, VectorArtifactId::create(std::move(artifact_text)));
  MORVEX_ASSIGN_OR_RETURN(core::BranchId branch_id, cursor.branch_id("branch id"));
  MORVEX_ASSIGN_OR_RETURN(std::string space_text, cursor.text("space"));
  MORVEX_ASSIGN_OR_RETURN(kv::ProductSpace space, kv::ProductSpace::create(std::move(space_text)));
  MORVEX_ASSIGN_OR_RETURN(std::string collection_text, cursor.text("collection"));
  MORVEX_ASSIGN_OR_RETURN(VectorCollectionName collection, VectorCollectionName::create(std::move(collection_text)));
  MORVEX_ASSIGN_OR_RETURN(uint64_t collection_generation, cursor.u64("collection generation"));
  MORVEX_ASSIGN_OR_RETURN(std::string source_text, cursor.text("source id"));
  MORVEX_ASSIGN_OR_RETURN(VectorSourceId source_id, VectorSourceId::create(std::move(source_text)));
  MORVEX_ASSIGN_OR_RETURN(core::BranchId source_branch_id, cursor.branch_id("source branch id"));
  MORVEX_ASSIGN_OR_RETURN(uint64_t source_generation, cursor.u64("source generation"));
  MORVEX_ASSIGN_OR_RETURN(uint32_t vector_dimension, cursor.u32("vector dimension"));
  MORVEX_ASSIGN_OR_RETURN(uint8_t metric_byte, cursor.u8("metric"));
  MORVEX_ASSIGN_OR_RETURN(VectorDistanceMetric metric, decode_vector_artifact_metric(metric_byte));
  return VectorFlatArtifactIdentity::create(std::move(artifact_id), branch_id, std::move(space), std::move(collection),
                                            collection_generation, std::move(source_id), source_branch_id,
                                            source_generation, vector_dimension, metric);
}

// Expects the cursor at the start of a row and leaves it at the start of the next. After an error
// it may stand inside the row, so decoding cannot go on from there.
diagnostics::EngineResult<FlatVectorArtifactRow> decode_vector_artifact_row(VectorArtifactCursor& cursor,
                                                                            uint64_t vector_dimension) {
  FlatVectorArtifactRow row;
  MORVEX_ASSIGN_OR_RETURN(row.key, cursor.text("key"));
  MORVEX_TRY(validate_text_component(row.key, VectorKey::kMaxBytes, true, engine_codes::kInvalidArgumentVectorKey,
                                     "vector key"));
  MORVEX_ASSIGN_OR_RETURN(row.commit_version, cursor.u64("commit version"));
  MORVEX_ASSIGN_OR_RETURN(row.timestamp, cursor.u64("timestamp"));
  MORVEX_ASSIGN_OR_RETURN(row.vector_revision, cursor.u64("vector revision"));
  MORVEX_ASSIGN_OR_RETURN(uint32_t dimension, cursor.u32("embedding dimension"));
  // Each row repeats the dimension the identity already gave. A difference is refused before any
  // memory is reserved or any float is read, so the row's own number never sets the size of an
  // allocation.
  if (dimension != vector_dimension)
    return std::unexpected(vector_artifact_loss("flat vector artifact row dimension does not match identity"));
  row.embedding.reserve(dimension);  // bounded by the identity's checked dimension
  for (uint32_t i = 0; i < dimension; ++i) {
    MORVEX_ASSIGN_OR_RETURN(float value, cursor.f32("embedding value"));
    row.embedding.push_back(value);
  }
  if (!validate_embedding_values(row.embedding))
    return std::unexpected(vector_artifact_loss("flat vector artifact embedding violates engine limits"));
  MORVEX_ASSIGN_OR_RETURN(uint8_t flag, cursor.u8("metadata flag"));
  // 1 means a length-prefixed metadata block follows; 0 means none and leaves the metadata unset.
  // Other values are refused, since they would leave the start of the next row unknown.
  if (flag == 1) {
    MORVEX_ASSIGN_OR_RETURN(auto block, cursor.bytes());
    auto parsed = core::json::parse_value_tree(
        std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
    if (!parsed)
      return std::unexpected(
          vector_artifact_loss("flat vector artifact metadata cannot be decoded: " + parsed.error().message()));
    auto metadata = VectorMetadata::create(std::move(parsed).value());
    if (!metadata) return std::unexpected(vector_artifact_loss("flat vector artifact metadata violates engine limits"));
    row.metadata = std::move(metadata).value();
  } else if (flag != 0) {
    return std::unexpected(vector_artifact_loss("flat vector artifact metadata flag is invalid"));
  }
  return row;
}

diagnostics::EngineResult<std::span<const uint8_t>> vector_artifact_payload(std::span<const uint8_t> file,
                                                                            std::string_view checksum_message) {
  // Without this check the subtraction below would wrap for a file under 8 bytes. A file of
  // exactly 8 passes with an empty payload and goes on to the checksum.
  if (file.size() < kVectorArtifactTrailerBytes)
    return std::unexpected(vector_artifact_loss("flat vector artifact is truncated"));
  const auto payload = file.first(file.size() - kVectorArtifactTrailerBytes);
  auto digest = core::sha256(payload);
  // A digest that could not be computed says nothing about the file, so it is reported as an
  // internal error and not as a loss.
  if (!digest)
    return std::unexpected(diagnostics::EngineError::build(engine_codes::kInternalVectorArtifact,
                                                           "vector artifact checksum could not be computed"));
  // Compares the first 8 of the digest's 32 bytes with the trailer as raw bytes, so the machine's
  // byte order does not matter.
  if (std::memcmp(digest->data(), file.data() + payload.size(), kVectorArtifactTrailerBytes) != 0)
    return std::unexpected(vector_artifact_loss(std::string(checksum_message)));
  return payload;
}

void sort_vector_artifact_rows(std::vector<FlatVectorArtifactRow>& rows) {
  // std::string compares bytes as unsigned, a proper prefix first.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const FlatVectorArtifactRow& a, const FlatVectorArtifactRow& b) { return a.key < b.key; });
}

// The divisor is the smallest size a row can have: 33 fixed bytes (4 for the key length, 24 for
// three numbers, 4 for the dimension, 1 for the flag) plus 4 per float. With dimension 3 that is
// 45, so 100 payload bytes allow at most 2 rows. The payload also holds the fields before the
// rows, so the bound is a little loose.
uint64_t max_vector_artifact_rows(size_t payload_bytes, uint64_t vector_dimension) {
  return payload_bytes / (4 * vector_dimension + kVectorArtifactRowOverhead);
}

diagnostics::EngineResult<FlatVectorArtifact> FlatVectorArtifact::create(VectorFlatArtifactIdentity identity,
                                                                         std::vector<FlatVectorArtifactRow> rows) {
  sort_vector_artifact_rows(rows);
  for (const auto& row : rows) {
    if (row.embedding.size() != identity.vector_dimension())
      return std::unexpected(
          diagnostics::EngineError::build(engine_codes::kInvalidArgumentVectorArtifact,
                                          "flat vector artifact row dimension does not match artifact identity"));
  }
  return FlatVectorArtifact(std::move(identity), std::move(rows));
}

diagnostics::EngineResult<FlatVectorArtifact> decode_flat_vector_artifact(std::span<const uint8_t> file) {
  MORVEX_ASSIGN_OR_RETURN(auto payload, vector_artifact_payload(file, "flat vector artifact checksum does not match"));
  VectorArtifactCursor cursor(payload);
  MORVEX_TRY(cursor.expect_bytes("MVFLATIDX"));
  MORVEX_ASSIGN_OR_RETURN(uint8_t version, cursor.u8("format version"));
  // Checked before the identity because the layout of what follows depends on it. The checksum has
  // already matched, so another version gets its own error code and is not reported as a loss.
  if (version != kFlatArtifactFormatVersion)
    return std::unexpected(diagnostics::EngineError::build(engine_codes::kFailedPreconditionVectorArtifact,
                                                           "flat vector artifact format version is not supported"));
  MORVEX_ASSIGN_OR_RETURN(VectorFlatArtifactIdentity identity, decode_vector_artifact_identity(cursor));
  MORVEX_ASSIGN_OR_RETURN(uint64_t row_count, cursor.u64("row count"));
  if (row_count != 0 && row_count > max_vector_artifact_rows(payload.size(), identity.vector_dimension()))
    return std::unexpected(vector_artifact_loss("flat vector artifact row count exceeds payload size"));
  std::vector<FlatVectorArtifactRow> rows;  // no capacity taken from the count
  for (uint64_t i = 0; i < row_count; ++i) {
    MORVEX_ASSIGN_OR_RETURN(FlatVectorArtifactRow row, decode_vector_artifact_row(cursor, identity.vector_dimension()));
    rows.push_back(std::move(row));
  }
  MORVEX_TRY(cursor.finish());
  return FlatVectorArtifact::create(std::move(identity), std::move(rows));
}

}  // namespace morvex::engine::data::vector
