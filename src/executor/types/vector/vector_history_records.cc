#include "executor/types/vector/vector_history_records.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "executor/types/vector/vector_record_fields.h"

namespace morvex::executor::types::vector {

namespace cj = core::json;
namespace ev = engine::data::vector;

namespace {

using VectorHistoryStatus = Result<void, cj::JsonReadError>;

constexpr std::array<cj::FieldSpec, 7> kVectorHistoryItemFields{{{"key", true},
                                                                 {"data", false},
                                                                 {"version", true},
                                                                 {"timestamp", true},
                                                                 {"vector_revision", false},
                                                                 {"tombstone", true},
                                                                 {"committed_at", false}}};
constexpr std::array<cj::FieldSpec, 1> kVectorHistoryResultFields{{{"items", true}}};
constexpr std::array<cj::FieldSpec, 5> kVectorCollectionInfoFields{
    {{"name", true}, {"dimension", true}, {"metric", true}, {"count", true}, {"embedding_model", false}}};

VectorHistoryStatus vector_history_u64_into(uint64_t& out, const cj::JsonContent* value) {
  MORVEX_ASSIGN_OR_RETURN(out, cj::read_u64(*value));
  return {};
}
VectorHistoryStatus vector_history_optional_u64_into(std::optional<uint64_t>& out, const cj::JsonContent* value) {
  out.reset();
  if (value == nullptr) return {};
  MORVEX_ASSIGN_OR_RETURN(out, cj::read_u64(*value));
  return {};
}

template <common::ResultWriter W>
void write_vector_history_optional_u64(W& writer, std::string_view name, const std::optional<uint64_t>& value) {
  if (!value) return;
  writer.key(name);
  writer.unsigned_integer(*value);
}

template <common::ResultWriter W>
void write_vector_history_item(W& writer, const VectorHistoryItem& record) {
  writer.begin_object();
  writer.key("key");
  writer.string(record.key);
  if (record.data) {
    writer.key("data");
    record.data->write_json(writer);
  }
  writer.key("version");
  writer.unsigned_integer(record.version);
  writer.key("timestamp");
  writer.unsigned_integer(record.timestamp);
  write_vector_history_optional_u64(writer, "vector_revision", record.vector_revision);
  writer.key("tombstone");
  writer.boolean(record.tombstone);
  write_vector_history_optional_u64(writer, "committed_at", record.committed_at);
  writer.end_object();
}

template <common::ResultWriter W>
void write_vector_history_result(W& writer, const VectorHistoryResult& record) {
  writer.begin_object();
  writer.key("items");
  write_record_list(writer, record.items);
  writer.end_object();
}

template <common::ResultWriter W>
void write_vector_collection_info(W& writer, const VectorCollectionInfo& record) {
  writer.begin_object();
  writer.key("name");
  writer.string(record.name);
  writer.key("dimension");
  writer.unsigned_integer(record.dimension);
  writer.key("metric");
  writer.string(ev::name(record.metric));
  writer.key("count");
  writer.unsigned_integer(record.count);
  if (record.embedding_model) {
    writer.key("embedding_model");
    writer.string(*record.embedding_model);
  }
  writer.end_object();
}

// A metric by its name or as the one-member object {"<name>": null}; from
// buffered content the member's value may also be `{}`.
Result<ev::VectorDistanceMetric, cj::JsonReadError> read_collection_metric(const cj::JsonContent& value,
                                                                           cj::ContentSource source) {
  static constexpr ev::VectorDistanceMetric kMetrics[] = {ev::VectorDistanceMetric::Cosine,
                                                          ev::VectorDistanceMetric::Euclidean,
                                                          ev::VectorDistanceMetric::DotProduct};
  const std::array<std::string_view, 3> names{ev::name(kMetrics[0]), ev::name(kMetrics[1]), ev::name(kMetrics[2])};
  MORVEX_ASSIGN_OR_RETURN(size_t index, cj::read_unit_variant(value, names, source));
  return kMetrics[index];
}

}  // namespace

// --- VectorHistoryItem ---
void VectorHistoryItem::write_json(cj::JsonWriter& writer) const { write_vector_history_item(writer, *this); }
void VectorHistoryItem::write_json(cj::JsonTreeWriter& writer) const { write_vector_history_item(writer, *this); }
nlohmann::json VectorHistoryItem::to_value_tree() const { return tree_of(*this); }

Result<VectorHistoryItem, cj::JsonReadError> VectorHistoryItem::deserialize(const cj::JsonContent& value,
                                                                            cj::ContentSource source) {
  VectorHistoryItem record;
  MORVEX_TRY(read_vector_record(
      value, kVectorHistoryItemFields, "VectorHistoryItem", source,
      [&](size_t field, const cj::JsonContent* member) -> VectorHistoryStatus {
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(record.key, cj::read_string(*member));
            return {};
          }
          case 1: {
            record.data.reset();
            if (member == nullptr) return {};
            MORVEX_ASSIGN_OR_RETURN(record.data, VectorData::deserialize(*member, source));
            return {};
          }
          case 2: return vector_history_u64_into(record.version, member);
          case 3: return vector_history_u64_into(record.timestamp, member);
          case 4: return vector_history_optional_u64_into(record.vector_revision, member);
          case 5: {
            MORVEX_ASSIGN_OR_RETURN(record.tombstone, cj::read_bool(*member));
            return {};
          }
          default: return vector_history_optional_u64_into(record.committed_at, member);
        }
      },
      /*array_optional=*/(1u << 1) | (1u << 4) | (1u << 6)));
  return record;
}
Result<VectorHistoryItem, cj::JsonReadError> VectorHistoryItem::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- VectorHistoryResult ---
void VectorHistoryResult::write_json(cj::JsonWriter& writer) const { write_vector_history_result(writer, *this); }
void VectorHistoryResult::write_json(cj::JsonTreeWriter& writer) const { write_vector_history_result(writer, *this); }
nlohmann::json VectorHistoryResult::to_value_tree() const { return tree_of(*this); }

Result<VectorHistoryResult, cj::JsonReadError> VectorHistoryResult::deserialize(const cj::JsonContent& value,
                                                                                cj::ContentSource source) {
  VectorHistoryResult record;
  MORVEX_TRY(read_vector_record(value, kVectorHistoryResultFields, "VectorHistoryResult", source,
                                [&](size_t, const cj::JsonContent* member) -> VectorHistoryStatus {
                                  MORVEX_ASSIGN_OR_RETURN(record.items,
                                                          read_record_list<VectorHistoryItem>(*member, source));
                                  return {};
                                }));
  return record;
}
Result<VectorHistoryResult, cj::JsonReadError> VectorHistoryResult::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- VectorCollectionInfo ---
void VectorCollectionInfo::write_json(cj::JsonWriter& writer) const { write_vector_collection_info(writer, *this); }
void VectorCollectionInfo::write_json(cj::JsonTreeWriter& writer) const { write_vector_collection_info(writer, *this); }
nlohmann::json VectorCollectionInfo::to_value_tree() const { return tree_of(*this); }

Result<VectorCollectionInfo, cj::JsonReadError> VectorCollectionInfo::deserialize(const cj::JsonContent& value,
                                                                                  cj::ContentSource source) {
  VectorCollectionInfo record;
  MORVEX_TRY(read_vector_record(
      value, kVectorCollectionInfoFields, "VectorCollectionInfo", source,
      [&](size_t field, const cj::JsonContent* member) -> VectorHistoryStatus {
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(record.name, cj::read_string(*member));
            return {};
          }
          case 1: return vector_history_u64_into(record.dimension, member);
          case 2: {
            MORVEX_ASSIGN_OR_RETURN(record.metric, read_collection_metric(*member, source));
            return {};
          }
          case 3: return vector_history_u64_into(record.count, member);
          default: {
            record.embedding_model.reset();
            if (member == nullptr) return {};
            MORVEX_ASSIGN_OR_RETURN(record.embedding_model, cj::read_string(*member));
            return {};
          }
        }
      },
      /*array_optional=*/1u << 4));
  return record;
}
Result<VectorCollectionInfo, cj::JsonReadError> VectorCollectionInfo::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

Result<std::optional<VectorHistoryResult>, cj::JsonReadError> read_optional_vector_history(const cj::JsonContent& value,
                                                                                          cj::ContentSource source) {
  if (value.is_null()) return std::optional<VectorHistoryResult>();
  MORVEX_ASSIGN_OR_RETURN(VectorHistoryResult history, VectorHistoryResult::deserialize(value, source));
  return std::optional<VectorHistoryResult>(std::move(history));
}

void write_optional_vector_history(cj::JsonWriter& writer, const std::optional<VectorHistoryResult>& history) {
  common::write_optional_nested(writer, history);
}
void write_optional_vector_history(cj::JsonTreeWriter& writer, const std::optional<VectorHistoryResult>& history) {
  common::write_optional_nested(writer, history);
}

Result<std::vector<VectorCollectionInfo>, cj::JsonReadError> read_vector_collection_infos(const cj::JsonContent& value,
                                                                                          cj::ContentSource source) {
  return read_record_list<VectorCollectionInfo>(value, source);
}

}  // namespace morvex::executor::types::vector
