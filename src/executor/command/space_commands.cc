#include "executor/command/space_commands.h"

#include <array>

#include "core/json/record_reader.h"
#include "executor/command/command_fields.h"

namespace morvex::executor::command {

namespace json = core::json;

namespace {

using Error = json::JsonReadError;

constexpr std::array<json::FieldSpec, 1> kSpaceCommandsListFields{{{"branch", false}}};
constexpr std::array<json::FieldSpec, 2> kSpaceNameFields{{{"branch", false}, {"space", true}}};
constexpr std::array<json::FieldSpec, 3> kSpaceCommandsDeleteFields{{{"branch", false}, {"space", true}, {"force", false}}};

constexpr ValueCheck kOptionalText = check_optional_value<json::read_string>;
constexpr std::array<ValueCheck, 1> kListChecks{kOptionalText};
constexpr std::array<ValueCheck, 2> kSpaceNameChecks{kOptionalText, check_value<json::read_string>};
constexpr std::array<ValueCheck, 3> kDeleteChecks{kOptionalText, check_value<json::read_string>,
                                                  check_value<json::read_bool>};

template <class Record>
Result<Record, Error> read_space_name(const json::JsonContent& body, std::string_view record_name) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kSpaceNameFields, record_name));
  Record record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, json::read_string(*fields[1]));
  return record;
}

void write_head(json::JsonWriter& writer, std::string_view tag, const std::optional<std::string>& branch) {
  writer.begin_object();
  writer.key("type");
  writer.string(tag);
  if (branch) {
    writer.key("branch");
    writer.string(*branch);
  }
}

void write_space_name(json::JsonWriter& writer, std::string_view tag, const SpaceNameFields& fields) {
  write_head(writer, tag, fields.branch);
  writer.key("space");
  writer.string(fields.space);
  writer.end_object();
}

Result<SpaceList, Error> read_space_list_fields(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kSpaceCommandsListFields, "SpaceList"));
  SpaceList record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, optional_text(fields[0]));
  return record;
}

Result<SpaceCreate, Error> read_space_create_fields(const json::JsonContent& body) {
  return read_space_name<SpaceCreate>(body, "SpaceCreate");
}

Result<SpaceExists, Error> read_space_exists_fields(const json::JsonContent& body) {
  return read_space_name<SpaceExists>(body, "SpaceExists");
}

Result<SpaceDelete, Error> read_space_delete_fields(const json::JsonContent& body) {
  MORVEX_ASSIGN_OR_RETURN(auto fields, json::bind_command_fields(body, kSpaceCommandsDeleteFields, "SpaceDelete"));
  SpaceDelete record;
  MORVEX_ASSIGN_OR_RETURN(record.branch, optional_text(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(record.space, json::read_string(*fields[1]));
  if (fields[2] != nullptr) {
    MORVEX_ASSIGN_OR_RETURN(record.force, json::read_bool(*fields[2]));
  }
  return record;
}

}  // namespace

Result<SpaceList, Error> read_space_list(const json::JsonContent& body) {
  return read_in_body_order(body, kSpaceCommandsListFields, kListChecks, read_space_list_fields);
}

Result<SpaceCreate, Error> read_space_create(const json::JsonContent& body) {
  return read_in_body_order(body, kSpaceNameFields, kSpaceNameChecks, read_space_create_fields);
}

Result<SpaceExists, Error> read_space_exists(const json::JsonContent& body) {
  return read_in_body_order(body, kSpaceNameFields, kSpaceNameChecks, read_space_exists_fields);
}

Result<SpaceDelete, Error> read_space_delete(const json::JsonContent& body) {
  return read_in_body_order(body, kSpaceCommandsDeleteFields, kDeleteChecks, read_space_delete_fields);
}

void SpaceList::serialize(json::JsonWriter& writer) const {
  write_head(writer, "space_list", branch);
  writer.end_object();
}

void SpaceCreate::serialize(json::JsonWriter& writer) const { write_space_name(writer, "space_create", *this); }

void SpaceExists::serialize(json::JsonWriter& writer) const { write_space_name(writer, "space_exists", *this); }

void SpaceDelete::serialize(json::JsonWriter& writer) const {
  write_head(writer, "space_delete", branch);
  writer.key("space");
  writer.string(space);
  if (force) {
    writer.key("force");
    writer.boolean(true);
  }
  writer.end_object();
}

}  // namespace morvex::executor::command
