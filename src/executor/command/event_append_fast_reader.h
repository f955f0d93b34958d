// The quick road into the command an event producer sends for every event:
// an event_append in the compact form a JSON library writes
// ({"type":"event_append",["branch":...,]["space":...,]"event_type":...,
// "payload":{...} or [...]}: no white space in the envelope, these members in
// this order, the names strings of printable ASCII without escapes) is read
// with its payload written straight into its compact text (members put in
// key order, each key once), which the command holds in place of a value
// tree, with no buffered content or tree in between. Any other text, valid or not, and any
// payload the quick JSON reader declines or nested deeper than 64 levels are
// left to the general reader, which decides and words its errors; this road
// only answers what the general reader would, or declines.
//
// Pure function; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "executor/types/event/event_append_commands.h"

namespace morvex::executor::command {

std::optional<types::event::EventAppend> read_canonical_event_append(std::string_view text);

}  // namespace morvex::executor::command
