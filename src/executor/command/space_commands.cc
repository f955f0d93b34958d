#include "executor/command/space_commands.h"

#include "core/json/record_codec.h"

namespace morvex::executor::command {

namespace json = core::json;

namespace {

// `force` may be left out (false) but not given as null; it is written only when set.
constexpr auto kForceFlag = json::defaulted | json::null_is_value | json::left_out | json::may_end_array;

constexpr auto kSpaceList = json::as_met_body(json::describe<SpaceList>(
    "variant Command::SpaceList", json::field("branch", &SpaceList::branch, json::optional_member)));

template <class Record>
constexpr auto space_name_body(std::string_view name) {
  return json::as_met_body(
      json::describe<Record>(name, json::field("branch", &SpaceNameFields::branch, json::optional_member),
                             json::field("space", &SpaceNameFields::space)));
}

constexpr auto kSpaceCreate = space_name_body<SpaceCreate>("variant Command::SpaceCreate");
constexpr auto kSpaceExists = space_name_body<SpaceExists>("variant Command::SpaceExists");

constexpr auto kSpaceDelete = json::as_met_body(json::describe<SpaceDelete>(
    "variant Command::SpaceDelete", json::field("branch", &SpaceDelete::branch, json::optional_member),
    json::field("space", &SpaceDelete::space), json::field<json::FlagKind>("force", &SpaceDelete::force, kForceFlag)));

}  // namespace

MORVEX_COMMAND_CODECS(SpaceList, kSpaceList, "space_list")
MORVEX_COMMAND_CODECS(SpaceCreate, kSpaceCreate, "space_create")
MORVEX_COMMAND_CODECS(SpaceExists, kSpaceExists, "space_exists")
MORVEX_COMMAND_CODECS(SpaceDelete, kSpaceDelete, "space_delete")

}  // namespace morvex::executor::command
