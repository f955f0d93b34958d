#include "executor/command/branch_commands.h"

#include <array>

#include "core/json/record_reader.h"
#include "executor/command/command_fields.h"

namespace morvex::executor::command {

namespace json = core::json;

namespace {

using Error = json::JsonReadError;

constexpr std::array<json::FieldSpec, 1> kNameFields{{{"branch", true}}};
constexpr std::array<json::FieldSpec, 3> kDiffFields{{{"branch_a", true}, {"branch_b", true}, {"at_timestamp", false}}};
constexpr std::array<json::FieldSpec, 2> kForkCurrentFields{{{"source", true}, {"branch", true}}};
constexpr std::array<json::FieldSpec, 3> kForkVersionFields{{{"source", true}, {"branch", true}, {"version", true}}};
constexpr std::array<json::FieldSpec, 3> kForkTimestampFields{
    {{"source", true}, {"branch", true}, {"timestamp", true}}};
constexpr std::array<json::FieldSpec, 3> kPromotionFields{{{"source", true}, {"target", true}, {"strategy", false}}};

constexpr ValueCheck kText = check_value<json::read_string>;
constexpr ValueCheck kU64 = check_value<json::read_u64>;
constexpr ValueCheck kOptionalU64 = check_optional_value<json::read_u64>;
constexpr ValueCheck kStrategy = check_value<+[](const json::JsonContent& value) {
  return types::kv_branch::read_promotion_strategy(value);
}>;
constexpr std::array<ValueCheck, 1> kNameChecks{kText};
constexpr std::array<ValueCheck, 3> kDiffChecks{kText, kText, kOptionalU64};
constexpr std::array<ValueCheck, 2> kForkCurrentChecks{kText, kText};
constexpr std::array<ValueCheck, 3> kForkPointChecks{kText, kText, kU64};
constexpr std::array<ValueCheck, 3> kPromotionChecks{kText, kText, kStrategy};

template <class Record>
Result<Record, Error> read_branch_name(const json::JsonContent& body, std::string_view record_name) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kNameFields, record_name));
  Record record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, json::read_string(*fields[0]));
  return record;
}

template <class Record>
Result<Record, Error> read_promotion(const json::JsonContent& body, std::string_view record_name) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kPromotionFields, record_name));
  Record record;
  MORVEX_ASSIGN_OR_RETURN(record.source, json::read_string(*fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.target, json::read_string(*fields[1]));
  // An absent strategy is strict (a null one never gets here: its value check refuses it).
  if (fields[2] != nullptr) {
    MORVEX_ASSIGN_OR_RETURN(record.strategy, types::kv_branch::read_promotion_strategy(*fields[2]));
  }
  return record;
}

void begin(json::JsonWriter& writer, std::string_view tag) {
  writer.begin_object();
  writer.key("type");
  writer.string(tag);
}

void text_member(json::JsonWriter& writer, std::string_view key, const std::string& value) {
  writer.key(key);
  writer.string(value);
}

void u64_member(json::JsonWriter& writer, std::string_view key, uint64_t value) {
  writer.key(key);
  writer.unsigned_integer(value);
}

void write_branch_name(json::JsonWriter& writer, std::string_view tag, const BranchNameFields& fields) {
  begin(writer, tag);
  text_member(writer, "branch", fields.branch);
  writer.end_object();
}

void write_promotion(json::JsonWriter& writer, std::string_view tag, const BranchPromotionFields& fields) {
  begin(writer, tag);
  text_member(writer, "source", fields.source);
  text_member(writer, "target", fields.target);
  writer.key("strategy");
  types::kv_branch::write_promotion_strategy(writer, fields.strategy);
  writer.end_object();
}

Result<BranchGet, Error> read_branch_get_fields(const json::JsonContent& body) {
  return read_branch_name<BranchGet>(body, "BranchGet");
}
Result<BranchCreate, Error> read_branch_create_fields(const json::JsonContent& body) {
  return read_branch_name<BranchCreate>(body, "BranchCreate");
}
Result<BranchDelete, Error> read_branch_delete_fields(const json::JsonContent& body) {
  return read_branch_name<BranchDelete>(body, "BranchDelete");
}

Result<BranchDiff, Error> read_branch_diff_fields(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kDiffFields, "BranchDiff"));
  BranchDiff record;
  MORVEX_ASSIGN_OR_RETURN(record.branch_a, json::read_string(*fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.branch_b, json::read_string(*fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.at_timestamp, optional_u64(fields[2]));
  return record;
}

Result<BranchForkCurrent, Error> read_branch_fork_current_fields(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kForkCurrentFields, "BranchForkCurrent"));
  BranchForkCurrent record;
  MORVEX_ASSIGN_OR_RETURN(record.source, json::read_string(*fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.branch, json::read_string(*fields[1]));
  return record;
}

Result<BranchForkAtVersion, Error> read_branch_fork_at_version_fields(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kForkVersionFields, "BranchForkAtVersion"));
  BranchForkAtVersion record;
  MORVEX_ASSIGN_OR_RETURN(record.source, json::read_string(*fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.branch, json::read_string(*fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.version, json::read_u64(*fields[2]));
  return record;
}

Result<BranchForkAtTimestamp, Error> read_branch_fork_at_timestamp_fields(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields,
                          json::bind_command_fields(body, kForkTimestampFields, "BranchForkAtTimestamp"));
  BranchForkAtTimestamp record;
  MORVEX_ASSIGN_OR_RETURN(record.source, json::read_string(*fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.branch, json::read_string(*fields[1]));
  MORVEX_ASSIGN_OR_RETURN(record.timestamp, json::read_u64(*fields[2]));
  return record;
}

Result<BranchMerge, Error> read_branch_merge_fields(const json::JsonContent& body) {
  return read_promotion<BranchMerge>(body, "BranchMerge");
}
Result<BranchPreview, Error> read_branch_preview_fields(const json::JsonContent& body) {
  return read_promotion<BranchPreview>(body, "BranchPreview");
}

}  // namespace

Result<BranchGet, Error> read_branch_get(const json::JsonContent& body) {
  return read_in_body_order(body, kNameFields, kNameChecks, read_branch_get_fields);
}

Result<BranchCreate, Error> read_branch_create(const json::JsonContent& body) {
  return read_in_body_order(body, kNameFields, kNameChecks, read_branch_create_fields);
}

Result<BranchDelete, Error> read_branch_delete(const json::JsonContent& body) {
  return read_in_body_order(body, kNameFields, kNameChecks, read_branch_delete_fields);
}

Result<BranchDiff, Error> read_branch_diff(const json::JsonContent& body) {
  return read_in_body_order(body, kDiffFields, kDiffChecks, read_branch_diff_fields);
}

Result<BranchForkCurrent, Error> read_branch_fork_current(const json::JsonContent& body) {
  return read_in_body_order(body, kForkCurrentFields, kForkCurrentChecks, read_branch_fork_current_fields);
}

Result<BranchForkAtVersion, Error> read_branch_fork_at_version(const json::JsonContent& body) {
  return read_in_body_order(body, kForkVersionFields, kForkPointChecks, read_branch_fork_at_version_fields);
}

Result<BranchForkAtTimestamp, Error> read_branch_fork_at_timestamp(const json::JsonContent& body) {
  return read_in_body_order(body, kForkTimestampFields, kForkPointChecks, read_branch_fork_at_timestamp_fields);
}

Result<BranchMerge, Error> read_branch_merge(const json::JsonContent& body) {
  return read_in_body_order(body, kPromotionFields, kPromotionChecks, read_branch_merge_fields);
}

Result<BranchPreview, Error> read_branch_preview(const json::JsonContent& body) {
  return read_in_body_order(body, kPromotionFields, kPromotionChecks, read_branch_preview_fields);
}

void BranchGet::serialize(json::JsonWriter& writer) const { write_branch_name(writer, "branch_get", *this); }
void BranchCreate::serialize(json::JsonWriter& writer) const { write_branch_name(writer, "branch_create", *this); }
void BranchDelete::serialize(json::JsonWriter& writer) const { write_branch_name(writer, "branch_delete", *this); }

void BranchDiff::serialize(json::JsonWriter& writer) const {
  begin(writer, "branch_diff");
  text_member(writer, "branch_a", branch_a);
  text_member(writer, "branch_b", branch_b);
  if (at_timestamp) u64_member(writer, "at_timestamp", *at_timestamp);
  writer.end_object();
}

void BranchForkCurrent::serialize(json::JsonWriter& writer) const {
  begin(writer, "branch_fork_current");
  text_member(writer, "source", source);
  text_member(writer, "branch", branch);
  writer.end_object();
}

void BranchForkAtVersion::serialize(json::JsonWriter& writer) const {
  begin(writer, "branch_fork_at_version");
  text_member(writer, "source", source);
  text_member(writer, "branch", branch);
  u64_member(writer, "version", version);
  writer.end_object();
}

void BranchForkAtTimestamp::serialize(json::JsonWriter& writer) const {
  begin(writer, "branch_fork_at_timestamp");
  text_member(writer, "source", source);
  text_member(writer, "branch", branch);
  u64_member(writer, "timestamp", timestamp);
  writer.end_object();
}

void BranchMerge::serialize(json::JsonWriter& writer) const { write_promotion(writer, "branch_merge", *this); }
void BranchPreview::serialize(json::JsonWriter& writer) const { write_promotion(writer, "branch_preview", *this); }

}  // namespace morvex::executor::command
