#include "executor/types/vector/vector_value_records.h"

#include "executor/types/common/described_record_members.h"
#include "executor/types/vector/vector_record_kinds.h"

namespace morvex::executor::types::vector {

namespace cj = core::json;

namespace vector_value_records {

using Metadata = cj::OptionalKind<MetadataKind>;

constexpr auto kVectorData = result_record(cj::describe<VectorData>(
    "VectorData", cj::field<EmbeddingKind>("embedding", &VectorData::embedding),
    cj::field<Metadata>("metadata", &VectorData::metadata, kVectorOptional)));

constexpr auto kVectorVersionedData = result_record(cj::describe<VectorVersionedData>(
    "VectorVersionedData", cj::field("key", &VectorVersionedData::key), cj::field("data", &VectorVersionedData::data),
    cj::field("version", &VectorVersionedData::version), cj::field("timestamp", &VectorVersionedData::timestamp),
    cj::field("vector_revision", &VectorVersionedData::vector_revision)));

constexpr auto kVectorMatch = result_record(cj::describe<VectorMatch>(
    "VectorMatch", cj::field("key", &VectorMatch::key), cj::field<F32Kind>("score", &VectorMatch::score),
    cj::field<Metadata>("metadata", &VectorMatch::metadata, kVectorOptional)));

constexpr auto kVectorBatchItemResult = result_record(cj::describe<VectorBatchItemResult>(
    "VectorBatchItemResult", cj::field("vector_revision", &VectorBatchItemResult::vector_revision)));

constexpr auto kVectorBatchGetItemResult = result_record(cj::describe<VectorBatchGetItemResult>(
    "VectorBatchGetItemResult", cj::field("found", &VectorBatchGetItemResult::found),
    cj::field("value", &VectorBatchGetItemResult::value)));

using Matches = cj::ListKind<cj::DescribedKind<kVectorMatch>>;

}  // namespace vector_value_records

MORVEX_RECORD_CODECS_WITH_TREE(VectorData, vector_value_records::kVectorData)
MORVEX_RECORD_CODECS_WITH_TREE(VectorVersionedData, vector_value_records::kVectorVersionedData)
MORVEX_RECORD_CODECS_WITH_TREE(VectorMatch, vector_value_records::kVectorMatch)
MORVEX_RECORD_CODECS_WITH_TREE(VectorBatchItemResult, vector_value_records::kVectorBatchItemResult)
MORVEX_RECORD_CODECS_WITH_TREE(VectorBatchGetItemResult, vector_value_records::kVectorBatchGetItemResult)

Result<std::vector<VectorMatch>, cj::JsonReadError> read_vector_matches(const cj::JsonContent& value,
                                                                        cj::ContentSource source) {
  return cj::ListKind<cj::NestedKind<VectorMatch>>::read(value, source);
}

Result<std::vector<VectorVersionedData>, cj::JsonReadError> read_vector_versioned_items(const cj::JsonContent& value,
                                                                                        cj::ContentSource source) {
  return cj::ListKind<cj::NestedKind<VectorVersionedData>>::read(value, source);
}

void write_vector_matches(cj::JsonWriter& writer, const std::vector<VectorMatch>& matches) {
  vector_value_records::Matches::write(writer, matches);
}
void write_vector_matches(cj::JsonTreeWriter& writer, const std::vector<VectorMatch>& matches) {
  vector_value_records::Matches::write(writer, matches);
}

}  // namespace morvex::executor::types::vector
