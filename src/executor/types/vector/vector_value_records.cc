#include "executor/types/vector/vector_value_records.h"

#include <array>
#include <nlohmann/json.hpp>

#include "executor/types/vector/vector_record_fields.h"

namespace morvex::executor::types::vector {

namespace cj = core::json;

namespace {

using VectorValueStatus = Result<void, cj::JsonReadError>;

constexpr std::array<cj::FieldSpec, 2> kVectorDataFields{{{"embedding", true}, {"metadata", false}}};
constexpr std::array<cj::FieldSpec, 5> kVectorVersionedDataFields{
    {{"key", true}, {"data", true}, {"version", true}, {"timestamp", true}, {"vector_revision", true}}};
constexpr std::array<cj::FieldSpec, 3> kVectorMatchFields{{{"key", true}, {"score", true}, {"metadata", false}}};
constexpr std::array<cj::FieldSpec, 1> kVectorBatchItemFields{{{"vector_revision", false}}};
constexpr std::array<cj::FieldSpec, 2> kVectorBatchGetItemFields{{{"found", true}, {"value", false}}};

VectorValueStatus vector_string_into(std::string& out, const cj::JsonContent* value) {
  MORVEX_ASSIGN_OR_RETURN(out, cj::read_string(*value));
  return {};
}
VectorValueStatus vector_u64_into(uint64_t& out, const cj::JsonContent* value) {
  MORVEX_ASSIGN_OR_RETURN(out, cj::read_u64(*value));
  return {};
}
void vector_metadata_into(std::optional<cj::JsonContent>& out, const cj::JsonContent* value) {
  if (value == nullptr) {
    out.reset();
  } else {
    out = as_metadata(*value);
  }
}

template <common::ResultWriter W>
void write_vector_data(W& writer, const VectorData& record) {
  writer.begin_object();
  writer.key("embedding");
  write_embedding(writer, record.embedding);
  if (record.metadata) {
    writer.key("metadata");
    write_metadata(writer, *record.metadata);
  }
  writer.end_object();
}

template <common::ResultWriter W>
void write_vector_versioned_data(W& writer, const VectorVersionedData& record) {
  writer.begin_object();
  writer.key("key");
  writer.string(record.key);
  writer.key("data");
  record.data.write_json(writer);
  writer.key("version");
  writer.unsigned_integer(record.version);
  writer.key("timestamp");
  writer.unsigned_integer(record.timestamp);
  writer.key("vector_revision");
  writer.unsigned_integer(record.vector_revision);
  writer.end_object();
}

template <common::ResultWriter W>
void write_vector_match(W& writer, const VectorMatch& record) {
  writer.begin_object();
  writer.key("key");
  writer.string(record.key);
  writer.key("score");
  writer.floating32(record.score);
  if (record.metadata) {
    writer.key("metadata");
    write_metadata(writer, *record.metadata);
  }
  writer.end_object();
}

template <common::ResultWriter W>
void write_vector_batch_item(W& writer, const VectorBatchItemResult& record) {
  writer.begin_object();
  writer.key("vector_revision");
  if (record.vector_revision) {
    writer.unsigned_integer(*record.vector_revision);
  } else {
    writer.null();
  }
  writer.end_object();
}

template <common::ResultWriter W>
void write_vector_batch_get_item(W& writer, const VectorBatchGetItemResult& record) {
  writer.begin_object();
  writer.key("found");
  writer.boolean(record.found);
  writer.key("value");
  if (record.value) {
    record.value->write_json(writer);
  } else {
    writer.null();
  }
  writer.end_object();
}

}  // namespace

// --- VectorData ---
void VectorData::write_json(cj::JsonWriter& writer) const { write_vector_data(writer, *this); }
void VectorData::write_json(cj::JsonTreeWriter& writer) const { write_vector_data(writer, *this); }
nlohmann::json VectorData::to_value_tree() const { return tree_of(*this); }

Result<VectorData, cj::JsonReadError> VectorData::deserialize(const cj::JsonContent& value, cj::ContentSource source) {
  VectorData record;
  MORVEX_TRY(read_vector_record(
      value, kVectorDataFields, "VectorData", source,
      [&](size_t field, const cj::JsonContent* member) -> VectorValueStatus {
        if (field == 1) {
          vector_metadata_into(record.metadata, member);
          return {};
        }
        MORVEX_ASSIGN_OR_RETURN(record.embedding, read_embedding(*member));
        return {};
      },
      /*array_optional=*/1u << 1));
  return record;
}
Result<VectorData, cj::JsonReadError> VectorData::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- VectorVersionedData ---
void VectorVersionedData::write_json(cj::JsonWriter& writer) const { write_vector_versioned_data(writer, *this); }
void VectorVersionedData::write_json(cj::JsonTreeWriter& writer) const { write_vector_versioned_data(writer, *this); }
nlohmann::json VectorVersionedData::to_value_tree() const { return tree_of(*this); }

Result<VectorVersionedData, cj::JsonReadError> VectorVersionedData::deserialize(const cj::JsonContent& value,
                                                                                cj::ContentSource source) {
  VectorVersionedData record;
  MORVEX_TRY(read_vector_record(value, kVectorVersionedDataFields, "VectorVersionedData", source,
                                [&](size_t field, const cj::JsonContent* member) -> VectorValueStatus {
                                  switch (field) {
                                    case 0: return vector_string_into(record.key, member);
                                    case 1: {
                                      MORVEX_ASSIGN_OR_RETURN(record.data, VectorData::deserialize(*member, source));
                                      return {};
                                    }
                                    case 2: return vector_u64_into(record.version, member);
                                    case 3: return vector_u64_into(record.timestamp, member);
                                    default: return vector_u64_into(record.vector_revision, member);
                                  }
                                }));
  return record;
}
Result<VectorVersionedData, cj::JsonReadError> VectorVersionedData::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- VectorMatch ---
void VectorMatch::write_json(cj::JsonWriter& writer) const { write_vector_match(writer, *this); }
void VectorMatch::write_json(cj::JsonTreeWriter& writer) const { write_vector_match(writer, *this); }
nlohmann::json VectorMatch::to_value_tree() const { return tree_of(*this); }

Result<VectorMatch, cj::JsonReadError> VectorMatch::deserialize(const cj::JsonContent& value, cj::ContentSource source) {
  VectorMatch record;
  MORVEX_TRY(read_vector_record(
      value, kVectorMatchFields, "VectorMatch", source,
      [&](size_t field, const cj::JsonContent* member) -> VectorValueStatus {
        switch (field) {
          case 0: return vector_string_into(record.key, member);
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(record.score, read_f32(*member));
            return {};
          }
          default: vector_metadata_into(record.metadata, member); return {};
        }
      },
      /*array_optional=*/1u << 2));
  return record;
}
Result<VectorMatch, cj::JsonReadError> VectorMatch::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- VectorBatchItemResult ---
void VectorBatchItemResult::write_json(cj::JsonWriter& writer) const { write_vector_batch_item(writer, *this); }
void VectorBatchItemResult::write_json(cj::JsonTreeWriter& writer) const { write_vector_batch_item(writer, *this); }
nlohmann::json VectorBatchItemResult::to_value_tree() const { return tree_of(*this); }

Result<VectorBatchItemResult, cj::JsonReadError> VectorBatchItemResult::deserialize(const cj::JsonContent& value,
                                                                                    cj::ContentSource source) {
  VectorBatchItemResult record;
  MORVEX_TRY(read_vector_record(value, kVectorBatchItemFields, "VectorBatchItemResult", source,
                                [&](size_t, const cj::JsonContent* member) -> VectorValueStatus {
                                  record.vector_revision.reset();
                                  if (member == nullptr) return {};
                                  MORVEX_ASSIGN_OR_RETURN(record.vector_revision, cj::read_u64(*member));
                                  return {};
                                }));
  return record;
}
Result<VectorBatchItemResult, cj::JsonReadError> VectorBatchItemResult::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- VectorBatchGetItemResult ---
void VectorBatchGetItemResult::write_json(cj::JsonWriter& writer) const { write_vector_batch_get_item(writer, *this); }
void VectorBatchGetItemResult::write_json(cj::JsonTreeWriter& writer) const {
  write_vector_batch_get_item(writer, *this);
}
nlohmann::json VectorBatchGetItemResult::to_value_tree() const { return tree_of(*this); }

Result<VectorBatchGetItemResult, cj::JsonReadError> VectorBatchGetItemResult::deserialize(const cj::JsonContent& value,
                                                                                          cj::ContentSource source) {
  VectorBatchGetItemResult record;
  MORVEX_TRY(read_vector_record(value, kVectorBatchGetItemFields, "VectorBatchGetItemResult", source,
                                [&](size_t field, const cj::JsonContent* member) -> VectorValueStatus {
                                  if (field == 0) {
                                    MORVEX_ASSIGN_OR_RETURN(record.found, cj::read_bool(*member));
                                    return {};
                                  }
                                  record.value.reset();
                                  if (member == nullptr) return {};
                                  MORVEX_ASSIGN_OR_RETURN(record.value,
                                                          VectorVersionedData::deserialize(*member, source));
                                  return {};
                                }));
  return record;
}
Result<VectorBatchGetItemResult, cj::JsonReadError> VectorBatchGetItemResult::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

Result<std::vector<VectorMatch>, cj::JsonReadError> read_vector_matches(const cj::JsonContent& value,
                                                                        cj::ContentSource source) {
  return read_record_list<VectorMatch>(value, source);
}

Result<std::vector<VectorVersionedData>, cj::JsonReadError> read_vector_versioned_items(const cj::JsonContent& value,
                                                                                        cj::ContentSource source) {
  return read_record_list<VectorVersionedData>(value, source);
}

void write_vector_matches(cj::JsonWriter& writer, const std::vector<VectorMatch>& matches) {
  write_record_list(writer, matches);
}
void write_vector_matches(cj::JsonTreeWriter& writer, const std::vector<VectorMatch>& matches) {
  write_record_list(writer, matches);
}

}  // namespace morvex::executor::types::vector
