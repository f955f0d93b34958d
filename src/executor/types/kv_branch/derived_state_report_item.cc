#include "executor/types/kv_branch/derived_state_report_item.h"

#include <array>
#include <nlohmann/json.hpp>

#include "executor/types/kv_branch/branch_record_reader.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

constexpr std::array<std::string_view, 2> kDispositions = {"current", "rebuild_required"};
constexpr std::array<json::FieldSpec, 2> kDerivedStateFields{{{"capability", true}, {"disposition", true}}};

}  // namespace

std::string_view name(DerivedStateDisposition disposition) { return kDispositions[static_cast<size_t>(disposition)]; }

void DerivedStateReportItem::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("capability");
  write_capability(writer, capability);
  writer.key("disposition");
  writer.string(name(disposition));
  writer.end_object();
}

nlohmann::json DerivedStateReportItem::to_value_tree() const {
  nlohmann::json object = nlohmann::json::object();
  object["capability"] = std::string(name(capability));
  object["disposition"] = std::string(name(disposition));
  return object;
}

Result<DerivedStateReportItem, json::JsonReadError> DerivedStateReportItem::deserialize(const json::JsonContent& value,
                                                                                        json::ContentSource source) {
  DerivedStateReportItem item;
  MORVEX_TRY(read_branch_record(value, kDerivedStateFields, "DerivedStateReportItem", source,
                                [&](size_t field, const json::JsonContent& member) -> ReadResult {
                                  if (field == 0) {
                                    MORVEX_ASSIGN_OR_RETURN(item.capability, read_capability(member, source));
                                  } else {
                                    MORVEX_ASSIGN_OR_RETURN(size_t index,
                                                            json::read_unit_variant(member, kDispositions, source));
                                    item.disposition = static_cast<DerivedStateDisposition>(index);
                                  }
                                  return {};
                                }));
  return item;
}

Result<DerivedStateReportItem, json::JsonReadError> DerivedStateReportItem::deserialize(const nlohmann::json& tree) {
  return deserialize(json::from_value_tree(tree), json::ContentSource::value_tree);
}

void write_derived_state(json::JsonWriter& writer, const std::vector<DerivedStateReportItem>& list) {
  writer.begin_array();
  for (const auto& item : list) item.serialize(writer);
  writer.end_array();
}

nlohmann::json derived_state_to_value_tree(const std::vector<DerivedStateReportItem>& list) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& item : list) array.push_back(item.to_value_tree());
  return array;
}

Result<std::vector<DerivedStateReportItem>, json::JsonReadError> read_derived_state(const json::JsonContent& value,
                                                                                    json::ContentSource source) {
  return read_record_list<DerivedStateReportItem>(
      value, [&](const json::JsonContent& item) { return DerivedStateReportItem::deserialize(item, source); });
}

}  // namespace morvex::executor::types::kv_branch
