/*
 * Ties each of the four space commands to its type string and to a field list describing its JSON
 * body; create and exists get theirs from one shared template, while list and delete spell theirs
 * out in place.
 */
#include "executor/command/space_commands.h"

#include "core/json/record_codec.h"

namespace morvex::executor::command {

namespace json = core::json;

namespace {

// `force` may be left out (false) but not given as null; it is written only when set.
constexpr auto kForceFlag = json::defaulted | json::null_is_value | json::left_out | json::may_end_array;

// The member pointers name the base struct, so Record must derive from SpaceNameFields; a field
// added here reaches both "space_create" and "space_exists".
template <class Record>
constexpr auto space_name_body(std::string_view name) {
  return json::as_met_body(
      json::describe<Record>(name, json::field("branch", &SpaceNameFields::branch, json::optional_member),
                             json::field("space", &SpaceNameFields::space)));
}

}  // namespace

// SpaceDelete repeats branch and space because it does not derive from SpaceNameFields, so the
// shared template cannot describe it.
MORVEX_DESCRIBED_COMMAND_AS(SpaceList, "space_list", json::as_met_body(json::describe<R>(kName, MORVEX_OPTIONAL(branch))))
MORVEX_DESCRIBED_COMMAND_AS(SpaceCreate, "space_create", space_name_body<R>(kName))
MORVEX_DESCRIBED_COMMAND_AS(SpaceExists, "space_exists", space_name_body<R>(kName))
MORVEX_DESCRIBED_COMMAND_AS(SpaceDelete, "space_delete",
                            json::as_met_body(json::describe<R>(kName, MORVEX_OPTIONAL(branch), MORVEX_FIELD(space),
                                                                json::field<json::FlagKind>("force", &R::force,
                                                                                            kForceFlag))))

}  // namespace morvex::executor::command
