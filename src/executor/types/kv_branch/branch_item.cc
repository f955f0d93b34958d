#include "executor/types/kv_branch/branch_item.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "executor/types/common/command_fields.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

using Error = json::JsonReadError;

constexpr std::array<std::string_view, 2> kBranchItemStatusNames{"active", "deleted"};

// Object form: optional fields may be left out. Array form: every position
// must be there (null for none), so the optional fields are required by place.
constexpr std::array<json::FieldSpec, 5> kParentObject{{
    {"name", true}, {"branch_id", true}, {"generation", true}, {"fork_version", true}, {"fork_timestamp", false}}};
constexpr std::array<json::FieldSpec, 5> kParentArray{{
    {"name", true}, {"branch_id", true}, {"generation", true}, {"fork_version", true}, {"fork_timestamp", true}}};
constexpr std::array<json::FieldSpec, 5> kMergeObject{{{"source_name", true},
                                                       {"source_branch_id", true},
                                                       {"source_generation", true},
                                                       {"merged_at", true},
                                                       {"merged_timestamp", false}}};
constexpr std::array<json::FieldSpec, 5> kMergeArray{{{"source_name", true},
                                                      {"source_branch_id", true},
                                                      {"source_generation", true},
                                                      {"merged_at", true},
                                                      {"merged_timestamp", true}}};
constexpr std::array<json::FieldSpec, 9> kItemObject{{{"name", true},
                                                      {"branch_id", true},
                                                      {"generation", true},
                                                      {"status", true},
                                                      {"parent", false},
                                                      {"merge_parent", false},
                                                      {"created_at", false},
                                                      {"deleted_at", false},
                                                      {"state_revision", true}}};
// An array may end at `merge_parent` and go on with `created_at`, which is
// then the missing position.
constexpr std::array<json::FieldSpec, 9> kItemArray{{{"name", true},
                                                     {"branch_id", true},
                                                     {"generation", true},
                                                     {"status", true},
                                                     {"parent", true},
                                                     {"merge_parent", false},
                                                     {"created_at", true},
                                                     {"deleted_at", true},
                                                     {"state_revision", true}}};

template <size_t N>
Result<json::BoundFields, Error> bind_fields(const json::JsonContent& value, const std::array<json::FieldSpec, N>& object,
                                      const std::array<json::FieldSpec, N>& array, std::string_view name,
                                      json::ContentSource source) {
  const bool positional = value.kind == json::JsonContent::Kind::sequence;
  return json::bind_record_fields(value, positional ? std::span<const json::FieldSpec>(array)
                                                    : std::span<const json::FieldSpec>(object),
                                  name, source);
}

bool none(const json::JsonContent* value) { return value == nullptr || value->is_null(); }

template <class Record>
Result<std::optional<Record>, Error> optional_record(const json::JsonContent* value, json::ContentSource source) {
  if (none(value)) return std::optional<Record>();
  MORVEX_ASSIGN_OR_RETURN(Record record, Record::deserialize(*value, source));
  return std::optional<Record>(std::move(record));
}

void write_optional_u64(json::JsonWriter& writer, const std::optional<uint64_t>& value) {
  if (value) {
    writer.unsigned_integer(*value);
  } else {
    writer.null();
  }
}

nlohmann::json optional_tree(const std::optional<uint64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

std::string_view branch_status_name(BranchStatus status) { return kBranchItemStatusNames[static_cast<size_t>(status)]; }

Result<BranchParentItem, Error> BranchParentItem::deserialize(const json::JsonContent& value,
                                                              json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, bind_fields(value, kParentObject, kParentArray, "BranchParentItem", source));
  BranchParentItem item;
  MORVEX_ASSIGN_OR_RETURN(item.name, json::read_string(*fields[0]));
  MORVEX_ASSIGN_OR_RETURN(item.branch_id, json::read_string(*fields[1]));
  MORVEX_ASSIGN_OR_RETURN(item.generation, json::read_u64(*fields[2]));
  MORVEX_ASSIGN_OR_RETURN(item.fork_version, json::read_u64(*fields[3]));
  MORVEX_ASSIGN_OR_RETURN(item.fork_timestamp, common::read_optional_u64(fields[4]));
  return item;
}

void BranchParentItem::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("name");
  writer.string(name);
  writer.key("branch_id");
  writer.string(branch_id);
  writer.key("generation");
  writer.unsigned_integer(generation);
  writer.key("fork_version");
  writer.unsigned_integer(fork_version);
  writer.key("fork_timestamp");
  write_optional_u64(writer, fork_timestamp);
  writer.end_object();
}

nlohmann::json BranchParentItem::to_value_tree() const {
  nlohmann::json object = nlohmann::json::object();
  object["name"] = name;
  object["branch_id"] = branch_id;
  object["generation"] = generation;
  object["fork_version"] = fork_version;
  object["fork_timestamp"] = optional_tree(fork_timestamp);
  return object;
}

Result<BranchMergeItem, Error> BranchMergeItem::deserialize(const json::JsonContent& value,
                                                            json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, bind_fields(value, kMergeObject, kMergeArray, "BranchMergeItem", source));
  BranchMergeItem item;
  MORVEX_ASSIGN_OR_RETURN(item.source_name, json::read_string(*fields[0]));
  MORVEX_ASSIGN_OR_RETURN(item.source_branch_id, json::read_string(*fields[1]));
  MORVEX_ASSIGN_OR_RETURN(item.source_generation, json::read_u64(*fields[2]));
  MORVEX_ASSIGN_OR_RETURN(item.merged_at, json::read_u64(*fields[3]));
  MORVEX_ASSIGN_OR_RETURN(item.merged_timestamp, common::read_optional_u64(fields[4]));
  return item;
}

void BranchMergeItem::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("source_name");
  writer.string(source_name);
  writer.key("source_branch_id");
  writer.string(source_branch_id);
  writer.key("source_generation");
  writer.unsigned_integer(source_generation);
  writer.key("merged_at");
  writer.unsigned_integer(merged_at);
  writer.key("merged_timestamp");
  write_optional_u64(writer, merged_timestamp);
  writer.end_object();
}

nlohmann::json BranchMergeItem::to_value_tree() const {
  nlohmann::json object = nlohmann::json::object();
  object["source_name"] = source_name;
  object["source_branch_id"] = source_branch_id;
  object["source_generation"] = source_generation;
  object["merged_at"] = merged_at;
  object["merged_timestamp"] = optional_tree(merged_timestamp);
  return object;
}

Result<BranchItem, Error> BranchItem::deserialize(const json::JsonContent& value, json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, bind_fields(value, kItemObject, kItemArray, "BranchItem", source));
  BranchItem item;
  MORVEX_ASSIGN_OR_RETURN(item.name, json::read_string(*fields[0]));
  MORVEX_ASSIGN_OR_RETURN(item.branch_id, json::read_string(*fields[1]));
  MORVEX_ASSIGN_OR_RETURN(item.generation, json::read_u64(*fields[2]));
  MORVEX_ASSIGN_OR_RETURN(size_t status, json::read_unit_variant(*fields[3], kBranchItemStatusNames, source));
  item.status = static_cast<BranchStatus>(status);
  MORVEX_ASSIGN_OR_RETURN(item.parent, optional_record<BranchParentItem>(fields[4], source));
  MORVEX_ASSIGN_OR_RETURN(item.merge_parent, optional_record<BranchMergeItem>(fields[5], source));
  MORVEX_ASSIGN_OR_RETURN(item.created_at, common::read_optional_u64(fields[6]));
  MORVEX_ASSIGN_OR_RETURN(item.deleted_at, common::read_optional_u64(fields[7]));
  MORVEX_ASSIGN_OR_RETURN(item.state_revision, json::read_u64(*fields[8]));
  return item;
}

Result<BranchItem, Error> BranchItem::deserialize(const nlohmann::json& value) {
  return deserialize(json::from_value_tree(value), json::ContentSource::value_tree);
}

void BranchItem::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("name");
  writer.string(name);
  writer.key("branch_id");
  writer.string(branch_id);
  writer.key("generation");
  writer.unsigned_integer(generation);
  writer.key("status");
  writer.string(branch_status_name(status));
  writer.key("parent");
  if (parent) {
    parent->serialize(writer);
  } else {
    writer.null();
  }
  if (merge_parent) {
    writer.key("merge_parent");
    merge_parent->serialize(writer);
  }
  writer.key("created_at");
  write_optional_u64(writer, created_at);
  writer.key("deleted_at");
  write_optional_u64(writer, deleted_at);
  writer.key("state_revision");
  writer.unsigned_integer(state_revision);
  writer.end_object();
}

nlohmann::json BranchItem::to_value_tree() const {
  nlohmann::json object = nlohmann::json::object();
  object["name"] = name;
  object["branch_id"] = branch_id;
  object["generation"] = generation;
  object["status"] = std::string(branch_status_name(status));
  object["parent"] = parent ? parent->to_value_tree() : nlohmann::json(nullptr);
  if (merge_parent) object["merge_parent"] = merge_parent->to_value_tree();
  object["created_at"] = optional_tree(created_at);
  object["deleted_at"] = optional_tree(deleted_at);
  object["state_revision"] = state_revision;
  return object;
}

Result<std::vector<BranchItem>, Error> read_branch_items(const json::JsonContent& value, json::ContentSource source) {
  if (value.kind != json::JsonContent::Kind::sequence)
    return std::unexpected(Error(json::invalid_type_message(json::describe(value), "a sequence")));
  std::vector<BranchItem> items;
  items.reserve(value.items.size());
  for (const auto& element : value.items) {
    MORVEX_ASSIGN_OR_RETURN(BranchItem item, BranchItem::deserialize(element, source));
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace morvex::executor::types::kv_branch
