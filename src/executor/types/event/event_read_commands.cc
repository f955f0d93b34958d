#include "executor/types/event/event_read_commands.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::event {

namespace json = core::json;

namespace {

constexpr auto kEventGet = json::as_met_body(json::describe<EventGet>(
    "variant Command::EventGet", json::field("branch", &EventGet::branch, json::optional_member),
    json::field("space", &EventGet::space, json::optional_member), json::field("sequence", &EventGet::sequence),
    json::field("as_of", &EventGet::as_of, json::optional_member),
    json::field("as_of_time", &EventGet::as_of_time, json::optional_member)));

constexpr auto kEventExists = json::as_met_body(json::describe<EventExists>(
    "variant Command::EventExists", json::field("branch", &EventExists::branch, json::optional_member),
    json::field("space", &EventExists::space, json::optional_member), json::field("sequence", &EventExists::sequence)));

template <class Record>
constexpr auto event_log_read_body(std::string_view name) {
  using F = EventLogReadFields;
  return json::as_met_body(json::describe<Record>(name, json::field("branch", &F::branch, json::optional_member),
                                                  json::field("space", &F::space, json::optional_member),
                                                  json::field("as_of", &F::as_of, json::optional_member),
                                                  json::field("as_of_time", &F::as_of_time, json::optional_member)));
}

constexpr auto kEventCount = event_log_read_body<EventCount>("variant Command::EventCount");
constexpr auto kEventListTypes = event_log_read_body<EventListTypes>("variant Command::EventListTypes");

constexpr auto kEventVerifyChain = json::as_met_body(json::describe<EventVerifyChain>(
    "variant Command::EventVerifyChain", json::field("branch", &EventVerifyChain::branch, json::optional_member),
    json::field("space", &EventVerifyChain::space, json::optional_member)));

}  // namespace

MORVEX_COMMAND_CODECS(EventGet, kEventGet, "event_get")
MORVEX_COMMAND_CODECS(EventExists, kEventExists, "event_exists")
MORVEX_COMMAND_CODECS(EventCount, kEventCount, "event_count")
MORVEX_COMMAND_CODECS(EventListTypes, kEventListTypes, "event_list_types")
MORVEX_COMMAND_CODECS(EventVerifyChain, kEventVerifyChain, "event_verify_chain")

}  // namespace morvex::executor::types::event
