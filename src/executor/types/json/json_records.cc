#include "executor/types/json/json_records.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "executor/types/common/command_fields.h"
#include "executor/types/common/record_elements.h"

namespace morvex::executor::types::json {

namespace cj = core::json;

namespace {

using Value = const cj::JsonContent*;
using Status = Result<void, cj::JsonReadError>;
using common::tree_of;

template <class Record, size_t N, class ReadField>
Result<Record, cj::JsonReadError> read_record(const cj::JsonContent& content, cj::ContentSource source,
                                              const std::array<cj::FieldSpec, N>& fields, std::string_view name,
                                              size_t min_elements, ReadField read_field) {
  Record record;
  MORVEX_TRY(cj::read_record_fields(content, fields, name, source, cj::RepeatedFields::refused, min_elements,
                                    [&](size_t field, Value value) -> Status { return read_field(record, field, value); }));
  return record;
}


Status u64_into(uint64_t& out, Value value) {
  MORVEX_ASSIGN_OR_RETURN(out, cj::read_u64(*value));
  return {};
}
Status optional_u64_into(std::optional<uint64_t>& out, Value value) {
  MORVEX_ASSIGN_OR_RETURN(out, common::read_optional_u64(value));
  return {};
}
Status bool_into(bool& out, Value value) {
  MORVEX_ASSIGN_OR_RETURN(out, cj::read_bool(*value));
  return {};
}

template <class Item>
Result<std::vector<Item>, cj::JsonReadError> read_list(const cj::JsonContent& content, cj::ContentSource source) {
  if (content.kind != cj::JsonContent::Kind::sequence)
    return std::unexpected(cj::JsonReadError(cj::invalid_type_message(cj::describe(content), "a sequence")));
  std::vector<Item> items;
  items.reserve(content.items.size());
  for (const auto& element : content.items) {
    MORVEX_ASSIGN_OR_RETURN(Item item, Item::deserialize(element, source));
    items.push_back(std::move(item));
  }
  return items;
}

constexpr std::array<cj::FieldSpec, 4> kJsonRecordsVersionedFields{
    {{"value", true}, {"version", true}, {"timestamp", true}, {"document_version", true}}};
constexpr std::array<cj::FieldSpec, 2> kMaybeFields{{{"found", true}, {"value", false}}};
constexpr std::array<cj::FieldSpec, 6> kHistoryFields{{{"value", false},
                                                       {"version", true},
                                                       {"timestamp", true},
                                                       {"document_version", false},
                                                       {"tombstone", true},
                                                       {"committed_at", false}}};
constexpr std::array<cj::FieldSpec, 1> kBatchItemFields{{{"document_version", false}}};
constexpr std::array<cj::FieldSpec, 5> kJsonBatchGetRecordFields{{{"found", true},
                                                        {"value", true},
                                                        {"version", false},
                                                        {"timestamp", false},
                                                        {"document_version", false}}};
constexpr std::array<cj::FieldSpec, 5> kJsonSampleRecordFields{{{"key", true},
                                                      {"value", true},
                                                      {"version", true},
                                                      {"timestamp", true},
                                                      {"document_version", true}}};

}  // namespace

void write_document_value(cj::JsonWriter& writer, const cj::JsonContent& value) { writer.content(value); }
void write_document_value(cj::JsonTreeWriter& writer, const cj::JsonContent& value) {
  writer.value_tree(cj::to_value_tree(value));
}

// --- JsonVersionedValue ---
nlohmann::json JsonVersionedValue::to_value_tree() const { return tree_of(*this); }
Result<JsonVersionedValue, cj::JsonReadError> JsonVersionedValue::deserialize(const cj::JsonContent& content,
                                                                              cj::ContentSource source) {
  return read_record<JsonVersionedValue>(
      content, source, kJsonRecordsVersionedFields, "JsonVersionedValue", 4,
      [](JsonVersionedValue& record, size_t field, Value value) -> Status {
        switch (field) {
          case 0: record.value = *value; return {};
          case 1: return u64_into(record.version, value);
          case 2: return u64_into(record.timestamp, value);
          default: return u64_into(record.document_version, value);
        }
      });
}
Result<JsonVersionedValue, cj::JsonReadError> JsonVersionedValue::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- MaybeJsonVersionedValue ---
nlohmann::json MaybeJsonVersionedValue::to_value_tree() const { return tree_of(*this); }
Result<MaybeJsonVersionedValue, cj::JsonReadError> MaybeJsonVersionedValue::deserialize(
    const cj::JsonContent& content, cj::ContentSource source) {
  return read_record<MaybeJsonVersionedValue>(
      content, source, kMaybeFields, "MaybeJsonVersionedValue", 1,
      [source](MaybeJsonVersionedValue& record, size_t field, Value value) -> Status {
        if (field == 0) return bool_into(record.found, value);
        record.value.reset();
        if (value == nullptr) return {};
        MORVEX_ASSIGN_OR_RETURN(record.value, JsonVersionedValue::deserialize(*value, source));
        return {};
      });
}
Result<MaybeJsonVersionedValue, cj::JsonReadError> MaybeJsonVersionedValue::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- JsonHistoryItem ---
nlohmann::json JsonHistoryItem::to_value_tree() const { return tree_of(*this); }
Result<JsonHistoryItem, cj::JsonReadError> JsonHistoryItem::deserialize(const cj::JsonContent& content,
                                                                        cj::ContentSource source) {
  return read_record<JsonHistoryItem>(content, source, kHistoryFields, "JsonHistoryItem", 5,
                                      [](JsonHistoryItem& record, size_t field, Value value) -> Status {
                                        switch (field) {
                                          case 0:
                                            record.value.reset();
                                            if (value != nullptr) record.value = *value;
                                            return {};
                                          case 1: return u64_into(record.version, value);
                                          case 2: return u64_into(record.timestamp, value);
                                          case 3: return optional_u64_into(record.document_version, value);
                                          case 4: return bool_into(record.tombstone, value);
                                          default: return optional_u64_into(record.committed_at, value);
                                        }
                                      });
}
Result<JsonHistoryItem, cj::JsonReadError> JsonHistoryItem::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- JsonBatchItemResult ---
nlohmann::json JsonBatchItemResult::to_value_tree() const { return tree_of(*this); }
Result<JsonBatchItemResult, cj::JsonReadError> JsonBatchItemResult::deserialize(const cj::JsonContent& content,
                                                                                cj::ContentSource source) {
  return read_record<JsonBatchItemResult>(content, source, kBatchItemFields, "JsonBatchItemResult", 1,
                                          [](JsonBatchItemResult& record, size_t, Value value) -> Status {
                                            return optional_u64_into(record.document_version, value);
                                          });
}
Result<JsonBatchItemResult, cj::JsonReadError> JsonBatchItemResult::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- JsonBatchGetItemResult ---
nlohmann::json JsonBatchGetItemResult::to_value_tree() const { return tree_of(*this); }
Result<JsonBatchGetItemResult, cj::JsonReadError> JsonBatchGetItemResult::deserialize(const cj::JsonContent& content,
                                                                                      cj::ContentSource source) {
  return read_record<JsonBatchGetItemResult>(content, source, kJsonBatchGetRecordFields, "JsonBatchGetItemResult", 5,
                                             [](JsonBatchGetItemResult& record, size_t field, Value value) -> Status {
                                               switch (field) {
                                                 case 0: return bool_into(record.found, value);
                                                 case 1: record.value = *value; return {};
                                                 case 2: return optional_u64_into(record.version, value);
                                                 case 3: return optional_u64_into(record.timestamp, value);
                                                 default: return optional_u64_into(record.document_version, value);
                                               }
                                             });
}
Result<JsonBatchGetItemResult, cj::JsonReadError> JsonBatchGetItemResult::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- JsonSampleItem ---
nlohmann::json JsonSampleItem::to_value_tree() const { return tree_of(*this); }
Result<JsonSampleItem, cj::JsonReadError> JsonSampleItem::deserialize(const cj::JsonContent& content,
                                                                      cj::ContentSource source) {
  return read_record<JsonSampleItem>(content, source, kJsonSampleRecordFields, "JsonSampleItem", 5,
                                     [](JsonSampleItem& record, size_t field, Value value) -> Status {
                                       switch (field) {
                                         case 0: {
                                           MORVEX_ASSIGN_OR_RETURN(record.key, cj::read_string(*value));
                                           return {};
                                         }
                                         case 1: record.value = *value; return {};
                                         case 2: return u64_into(record.version, value);
                                         case 3: return u64_into(record.timestamp, value);
                                         default: return u64_into(record.document_version, value);
                                       }
                                     });
}
Result<JsonSampleItem, cj::JsonReadError> JsonSampleItem::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

Result<std::optional<std::vector<JsonHistoryItem>>, cj::JsonReadError> read_json_history_items(
    const cj::JsonContent& content, cj::ContentSource source) {
  if (content.is_null()) return std::optional<std::vector<JsonHistoryItem>>();
  MORVEX_ASSIGN_OR_RETURN(auto items, read_list<JsonHistoryItem>(content, source));
  return std::optional<std::vector<JsonHistoryItem>>(std::move(items));
}

Result<std::vector<JsonSampleItem>, cj::JsonReadError> read_json_sample_items(const cj::JsonContent& content,
                                                                              cj::ContentSource source) {
  return read_list<JsonSampleItem>(content, source);
}

}  // namespace morvex::executor::types::json
