#include "executor/types/kv_branch/entry_item.h"

#include <nlohmann/json.hpp>

#include "core/json/record_codec.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

template <class Name>
constexpr auto kEntryItem =
    json::describe<EntryItem<Name>>(Name::value, json::field("key", &EntryItem<Name>::key),
                                    json::field("value", &EntryItem<Name>::value),
                                    json::field("version", &EntryItem<Name>::version),
                                    json::field("timestamp", &EntryItem<Name>::timestamp))
        .read(json::ReadOrder::as_met);

}  // namespace

template <class Name>
void EntryItem<Name>::serialize(json::JsonWriter& writer) const {
  json::write_record<kEntryItem<Name>>(writer, *this);
}

template <class Name>
nlohmann::json EntryItem<Name>::to_value_tree() const {
  return json::record_tree<kEntryItem<Name>>(*this);
}

template <class Name>
Result<EntryItem<Name>, json::JsonReadError> EntryItem<Name>::deserialize(const json::JsonContent& content,
                                                                          json::ContentSource source) {
  return json::read_record<kEntryItem<Name>>(content, source);
}

template <class Name>
Result<EntryItem<Name>, json::JsonReadError> EntryItem<Name>::deserialize(const nlohmann::json& tree) {
  return json::read_record_tree<kEntryItem<Name>>(tree);
}

template struct EntryItem<ScanItemName>;
template struct EntryItem<SampleItemName>;

}  // namespace morvex::executor::types::kv_branch
