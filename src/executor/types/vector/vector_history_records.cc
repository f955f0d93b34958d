/*
 * Describes the history and collection records for JSON and builds on those descriptions the
 * functions for a whole optional history and for a list of collections. Most members use the
 * default kind of their type; the metric needs its own reader, since its names come from the
 * engine. Optional members share one flag set, while an absent history as a whole is handled by a
 * separate optional kind.
 */
#include "executor/types/vector/vector_history_records.h"

#include "executor/types/common/described_record_members.h"
#include "executor/types/vector/vector_record_kinds.h"

namespace morvex::executor::types::vector {

namespace cj = core::json;
namespace ev = engine::data::vector;

namespace vector_history_records {

// A metric by its name or as the one-member object {"<name>": null}; from
// buffered content the member's value may also be `{}`.
Result<ev::VectorDistanceMetric, cj::JsonReadError> read_collection_metric(const cj::JsonContent& value,
                                                                           cj::ContentSource source) {
  // Parallel to names below: the index found among the names picks the metric here, so both must
  // keep one order and length.
  static constexpr ev::VectorDistanceMetric kMetrics[] = {
      ev::VectorDistanceMetric::Cosine, ev::VectorDistanceMetric::Euclidean, ev::VectorDistanceMetric::DotProduct};
  // Names are taken from the engine and not repeated here, so a renamed metric is read under its
  // new name.
  const std::array<std::string_view, 3> names{ev::name(kMetrics[0]), ev::name(kMetrics[1]), ev::name(kMetrics[2])};
  // An unknown name or a wrong shape returns the error from here, before the index is used. The
  // second name, for instance, gives index 1 and so Euclidean.
  MORVEX_ASSIGN_OR_RETURN(size_t index, cj::read_unit_variant(value, names, source));
  return kMetrics[index];
}

using CollectionMetricKind = common::NameWrittenKind<ev::VectorDistanceMetric, read_collection_metric>;

}  // namespace vector_history_records

// Member order is the array order, so an item's array may stop after tombstone, at 6 elements, and
// committed_at reads as none. A tombstone written as an object lacks data and vector_revision but
// keeps version and timestamp.
MORVEX_DESCRIBED_RESULT_IN(vector_history_records, VectorHistoryItem, MORVEX_FIELD(key),
                           MORVEX_FIELD(data, kVectorOptional), MORVEX_FIELD(version), MORVEX_FIELD(timestamp),
                           MORVEX_FIELD(vector_revision, kVectorOptional), MORVEX_FIELD(tombstone),
                           MORVEX_FIELD(committed_at, kVectorOptional))
MORVEX_DESCRIBED_RESULT_IN(vector_history_records, VectorHistoryResult, MORVEX_FIELD(items))
MORVEX_DESCRIBED_RESULT_IN(vector_history_records, VectorCollectionInfo, MORVEX_FIELD(name), MORVEX_FIELD(dimension),
                           cj::field<CollectionMetricKind>("metric", &R::metric), MORVEX_FIELD(count),
                           MORVEX_FIELD(embedding_model, kVectorOptional))

namespace vector_history_records {
using OptionalHistory = cj::OptionalKind<cj::DescribedKind<VectorHistoryResultDescription::kValue>>;
}  // namespace vector_history_records

Result<std::optional<VectorHistoryResult>, cj::JsonReadError> read_optional_vector_history(const cj::JsonContent& value,
                                                                                           cj::ContentSource source) {
  return vector_history_records::OptionalHistory::read(value, source);
}

// None becomes null here, unlike an absent member inside a record: a value standing alone has no
// key that could be left out.
void write_optional_vector_history(cj::JsonWriter& writer, const std::optional<VectorHistoryResult>& history) {
  vector_history_records::OptionalHistory::write(writer, history);
}
void write_optional_vector_history(cj::JsonTreeWriter& writer, const std::optional<VectorHistoryResult>& history) {
  vector_history_records::OptionalHistory::write(writer, history);
}

Result<std::vector<VectorCollectionInfo>, cj::JsonReadError> read_vector_collection_infos(const cj::JsonContent& value,
                                                                                          cj::ContentSource source) {
  return cj::ListKind<cj::DescribedKind<vector_history_records::VectorCollectionInfoDescription::kValue>>::read(value,
                                                                                                                source);
}

}  // namespace morvex::executor::types::vector
