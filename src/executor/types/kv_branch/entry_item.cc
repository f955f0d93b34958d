#include "executor/types/kv_branch/entry_item.h"

#include <array>
#include <nlohmann/json.hpp>

#include "executor/types/common/record_elements.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

constexpr std::array<json::FieldSpec, 4> kEntryItemFields{
    {{"key", true}, {"value", true}, {"version", true}, {"timestamp", true}}};

}  // namespace

template <class Name>
void EntryItem<Name>::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("key");
  key.serialize(writer);
  writer.key("value");
  value.serialize(writer);
  writer.key("version");
  writer.unsigned_integer(version);
  writer.key("timestamp");
  writer.unsigned_integer(timestamp);
  writer.end_object();
}

template <class Name>
nlohmann::json EntryItem<Name>::to_value_tree() const {
  nlohmann::json object = nlohmann::json::object();
  object["key"] = key.to_value_tree();
  object["value"] = value.to_value_tree();
  object["version"] = version;
  object["timestamp"] = timestamp;
  return object;
}

template <class Name>
Result<EntryItem<Name>, json::JsonReadError> EntryItem<Name>::deserialize(const json::JsonContent& content,
                                                                          json::ContentSource source) {
  EntryItem item;
  MORVEX_TRY(common::read_result_values(
      content, kEntryItemFields, Name::value, source,
      [&](size_t field, const json::JsonContent* member) -> Result<void, json::JsonReadError> {
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(item.key, common::Bytes::deserialize(*member));
            return {};
          }
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(item.value, common::Bytes::deserialize(*member));
            return {};
          }
          case 2: {
            MORVEX_ASSIGN_OR_RETURN(item.version, json::read_u64(*member));
            return {};
          }
          default: {
            MORVEX_ASSIGN_OR_RETURN(item.timestamp, json::read_u64(*member));
            return {};
          }
        }
      }));
  return item;
}

template <class Name>
Result<EntryItem<Name>, json::JsonReadError> EntryItem<Name>::deserialize(const nlohmann::json& tree) {
  return deserialize(json::from_value_tree(tree), json::ContentSource::value_tree);
}

template struct EntryItem<ScanItemName>;
template struct EntryItem<SampleItemName>;

}  // namespace morvex::executor::types::kv_branch
