/*
 * Describes the records that carry vectors to a client and offers list readers and writers built
 * on them. Embeddings, scores and metadata go through the shared vector kinds, so floats and
 * metadata follow the same rules in each record here that holds them.
 */
#include "executor/types/vector/vector_value_records.h"

#include "executor/types/common/described_record_members.h"
#include "executor/types/vector/vector_record_kinds.h"

namespace morvex::executor::types::vector {

namespace cj = core::json;

namespace vector_value_records {

using Metadata = cj::OptionalKind<MetadataKind>;

}  // namespace vector_value_records

// Only metadata is marked optional, so a match without it writes just key and score, while an
// empty VectorBatchItemResult writes {"vector_revision": null}. Metadata is normalised on reading:
// {"b":1,"a":2,"b":3} is held as {"a":2,"b":3}.
MORVEX_DESCRIBED_RESULT_IN(vector_value_records, VectorData, cj::field<EmbeddingKind>("embedding", &R::embedding),
                           cj::field<Metadata>("metadata", &R::metadata, kVectorOptional))
MORVEX_DESCRIBED_RESULT_IN(vector_value_records, VectorVersionedData, MORVEX_FIELD(key), MORVEX_FIELD(data),
                           MORVEX_FIELD(version), MORVEX_FIELD(timestamp), MORVEX_FIELD(vector_revision))
MORVEX_DESCRIBED_RESULT_IN(vector_value_records, VectorMatch, MORVEX_FIELD(key), cj::field<F32Kind>("score", &R::score),
                           cj::field<Metadata>("metadata", &R::metadata, kVectorOptional))
MORVEX_DESCRIBED_RESULT_IN(vector_value_records, VectorBatchItemResult, MORVEX_FIELD(vector_revision))
MORVEX_DESCRIBED_RESULT_IN(vector_value_records, VectorBatchGetItemResult, MORVEX_FIELD(found), MORVEX_FIELD(value))
Result<std::vector<VectorMatch>, cj::JsonReadError> read_vector_matches(const cj::JsonContent& value,
                                                                        cj::ContentSource source) {
  // Gives either the complete list or an error, never the matches read before a failure.
  return cj::ListKind<cj::NestedKind<VectorMatch>>::read(value, source);
}

Result<std::vector<VectorVersionedData>, cj::JsonReadError> read_vector_versioned_items(const cj::JsonContent& value,
                                                                                        cj::ContentSource source) {
  return cj::ListKind<cj::NestedKind<VectorVersionedData>>::read(value, source);
}

void write_vector_matches(cj::JsonWriter& writer, const std::vector<VectorMatch>& matches) {
  cj::ListKind<cj::DescribedKind<vector_value_records::VectorMatchDescription::kValue>>::write(writer, matches);
}
void write_vector_matches(cj::JsonTreeWriter& writer, const std::vector<VectorMatch>& matches) {
  // Same description as the text overload, but the tree widens scores to 64 bits: 0.1f becomes
  // 0.10000000149011612.
  cj::ListKind<cj::DescribedKind<vector_value_records::VectorMatchDescription::kValue>>::write(writer, matches);
}

}  // namespace morvex::executor::types::vector
