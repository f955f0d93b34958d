/*
 * Describes the JSON form of the point reads and whole-log reads of the event family. Each record
 * pairs its command tag with a field list whose order is also the order of a body given as a
 * sequence. The two reads with identical fields get theirs from one template.
 */
#include "executor/types/event/event_read_commands.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::event {

namespace json = core::json;

namespace {

// The member pointers name the base EventLogReadFields while the description is made for the
// derived Record, which lets one list serve both commands. A field added to the base is not read
// or written until it is listed here.
template <class Record>
constexpr auto event_log_read_body(std::string_view name) {
  using F = EventLogReadFields;
  return json::as_met_body(json::describe<Record>(name, json::field("branch", &F::branch, json::optional_member),
                                                  json::field("space", &F::space, json::optional_member),
                                                  json::field("as_of", &F::as_of, json::optional_member),
                                                  json::field("as_of_time", &F::as_of_time, json::optional_member)));
}

}  // namespace

// `sequence` is the one field here without the optional form, and it sits third, after `branch`
// and `space`.
MORVEX_DESCRIBED_COMMAND_AS(EventGet, "event_get",
                            json::as_met_body(json::describe<R>(kName, MORVEX_OPTIONAL(branch), MORVEX_OPTIONAL(space),
                                                                MORVEX_FIELD(sequence), MORVEX_OPTIONAL(as_of),
                                                                MORVEX_OPTIONAL(as_of_time))))
MORVEX_DESCRIBED_COMMAND_AS(EventExists, "event_exists",
                            json::as_met_body(json::describe<R>(kName, MORVEX_OPTIONAL(branch), MORVEX_OPTIONAL(space),
                                                                MORVEX_FIELD(sequence))))
MORVEX_DESCRIBED_COMMAND_AS(EventCount, "event_count", event_log_read_body<R>(kName))
MORVEX_DESCRIBED_COMMAND_AS(EventListTypes, "event_list_types", event_log_read_body<R>(kName))
MORVEX_DESCRIBED_COMMAND_AS(EventVerifyChain, "event_verify_chain",
                            json::as_met_body(json::describe<R>(kName, MORVEX_OPTIONAL(branch),
                                                                MORVEX_OPTIONAL(space))))

}  // namespace morvex::executor::types::event
