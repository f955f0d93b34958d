#include "executor/types/kv_branch/branch_cleanup_item.h"

#include <array>
#include <nlohmann/json.hpp>

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

constexpr std::array<json::FieldSpec, 3> kBranchCleanupItemFields{
    {{"removed_refs", true}, {"releasable_tables", true}, {"protected_tables", true}}};

}  // namespace

Result<BranchCleanupItem, json::JsonReadError> BranchCleanupItem::deserialize(const json::JsonContent& value,
                                                                              json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(json::BoundFields fields,
                          json::bind_record_fields(value, kBranchCleanupItemFields, "BranchCleanupItem", source));
  BranchCleanupItem item;
  MORVEX_ASSIGN_OR_RETURN(item.removed_refs, json::read_u64(*fields[0]));
  MORVEX_ASSIGN_OR_RETURN(item.releasable_tables, json::read_u64(*fields[1]));
  MORVEX_ASSIGN_OR_RETURN(item.protected_tables, json::read_u64(*fields[2]));
  return item;
}

Result<BranchCleanupItem, json::JsonReadError> BranchCleanupItem::deserialize(const nlohmann::json& value) {
  return deserialize(json::from_value_tree(value), json::ContentSource::value_tree);
}

void BranchCleanupItem::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("removed_refs");
  writer.unsigned_integer(removed_refs);
  writer.key("releasable_tables");
  writer.unsigned_integer(releasable_tables);
  writer.key("protected_tables");
  writer.unsigned_integer(protected_tables);
  writer.end_object();
}

nlohmann::json BranchCleanupItem::to_value_tree() const {
  nlohmann::json object = nlohmann::json::object();
  object["removed_refs"] = removed_refs;
  object["releasable_tables"] = releasable_tables;
  object["protected_tables"] = protected_tables;
  return object;
}

}  // namespace morvex::executor::types::kv_branch
