// The quick road into the command an event producer sends for every event:
// an event_append in the compact form a JSON library writes
// ({"type":"event_append",["branch":...,]["space":...,]"event_type":...,
// "payload":{...} or [...]}: no white space in the envelope, these members in
// this order, the names strings of printable ASCII without escapes) is read
// with its payload written straight into its compact text (members put in
// key order, each key once), which the command holds in place of a value
// tree, with no buffered content or tree in between; a usual payload is
// read in one pass by usual_payload_text.h, the rest value by value by the
// quick JSON reader's walk. Any other text, valid or not, and any
// payload the quick JSON reader declines or nested deeper than 64 levels are
// left to the general reader, which decides and words its errors; this road
// only answers what the general reader would, or declines. The payload text
// it holds is valid UTF-8 (the quick JSON reader refuses any other) nested at
// most 64 levels: the handler hands it to validation as written text.
//
// With `FloatPayloads::declined` it also declines a payload holding a number
// the quick JSON reader reads as a float (a fraction, an exponent, -0, or an
// integer past its kind's range), so that a text it takes holds no integer
// literal the command text guard would refuse: every number it read was an
// integer it holds as one.
//
// Pure function; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "executor/types/event/event_append_commands.h"

namespace morvex::executor::command {

enum class FloatPayloads { read, declined };

std::optional<types::event::EventAppend> read_canonical_event_append(std::string_view text,
                                                                     FloatPayloads floats = FloatPayloads::read);

}  // namespace morvex::executor::command
