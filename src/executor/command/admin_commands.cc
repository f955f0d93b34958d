#include "executor/command/admin_commands.h"

#include <array>

#include "core/json/record_reader.h"
#include "executor/command/command_fields.h"

namespace morvex::executor::command {

namespace json = core::json;

namespace admin_commands {

using Error = json::JsonReadError;

constexpr std::array<json::FieldSpec, 1> kBranchFields{{{"branch", false}}};
constexpr std::array<json::FieldSpec, 2> kDescribeFields{{{"branch", false}, {"space", false}}};
constexpr std::array<json::FieldSpec, 1> kKeyFields{{{"key", true}}};

constexpr ValueCheck kOptionalText = check_optional_value<json::read_string>;
constexpr std::array<ValueCheck, 1> kBranchChecks{kOptionalText};
constexpr std::array<ValueCheck, 2> kDescribeChecks{kOptionalText, kOptionalText};
constexpr std::array<ValueCheck, 1> kKeyChecks{check_value<json::read_string>};

constexpr std::array<std::string_view, 3> kBranchScopedTags{"info", "health", "metrics"};
constexpr std::array<std::string_view, 3> kBranchScopedNames{"Info", "Health", "Metrics"};

template <int Tag>
Result<BranchScoped<Tag>, Error> read_branch_scoped_fields(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kBranchFields, kBranchScopedNames[Tag]));
  BranchScoped<Tag> record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, optional_text(fields[0]));
  return record;
}

Result<Describe, Error> read_describe_fields(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kDescribeFields, "Describe"));
  Describe record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, optional_text(fields[1]));
  return record;
}

Result<ConfigureGetKey, Error> read_key_fields(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kKeyFields, "ConfigureGetKey"));
  ConfigureGetKey record;
  MORVEX_ASSIGN_OR_RETURN(record.key, json::read_string(*fields[0]));
  return record;
}

void write_present(json::JsonWriter& writer, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  writer.key(key);
  writer.string(*value);
}

void write_tag(json::JsonWriter& writer, std::string_view tag) {
  writer.begin_object();
  writer.key("type");
  writer.string(tag);
}

}  // namespace admin_commands

template <int Tag>
void BranchScoped<Tag>::serialize(json::JsonWriter& writer) const {
  admin_commands::write_tag(writer, admin_commands::kBranchScopedTags[Tag]);
  admin_commands::write_present(writer, "branch", branch);
  writer.end_object();
}

template struct BranchScoped<0>;
template struct BranchScoped<1>;
template struct BranchScoped<2>;

void Describe::serialize(json::JsonWriter& writer) const {
  admin_commands::write_tag(writer, "describe");
  admin_commands::write_present(writer, "branch", branch);
  admin_commands::write_present(writer, "space", space);
  writer.end_object();
}

void ConfigureGetKey::serialize(json::JsonWriter& writer) const {
  admin_commands::write_tag(writer, "configure_get_key");
  writer.key("key");
  writer.string(key);
  writer.end_object();
}

Result<Info, json::JsonReadError> read_info(const json::JsonContent& body) {
  return read_in_body_order(body, admin_commands::kBranchFields, admin_commands::kBranchChecks,
                            admin_commands::read_branch_scoped_fields<0>);
}

Result<Health, json::JsonReadError> read_health(const json::JsonContent& body) {
  return read_in_body_order(body, admin_commands::kBranchFields, admin_commands::kBranchChecks,
                            admin_commands::read_branch_scoped_fields<1>);
}

Result<Metrics, json::JsonReadError> read_metrics(const json::JsonContent& body) {
  return read_in_body_order(body, admin_commands::kBranchFields, admin_commands::kBranchChecks,
                            admin_commands::read_branch_scoped_fields<2>);
}

Result<Describe, json::JsonReadError> read_describe(const json::JsonContent& body) {
  return read_in_body_order(body, admin_commands::kDescribeFields, admin_commands::kDescribeChecks,
                            admin_commands::read_describe_fields);
}

Result<ConfigureGetKey, json::JsonReadError> read_configure_get_key(const json::JsonContent& body) {
  return read_in_body_order(body, admin_commands::kKeyFields, admin_commands::kKeyChecks,
                            admin_commands::read_key_fields);
}

}  // namespace morvex::executor::command
