// Reads a command's buffered content (its object entries without "type", or
// its array elements without the tag) into the record the kind-to-record
// table (command_bodies.h) names for the tagged kind.
// Each body reader refuses unknown keys, repeated fields and surplus elements
// with the standard messages and without a position. A kind whose family's
// records are not in this build is refused as a whole with
// CommandReadErrorKind::command_not_built, never read loosely.
//
// API:
//   read_command_body(kind, body)    body: a map or a sequence JsonContent
//   body_fields(kind)                the member names (and second names) the kind's body
//                                    reader takes, in declaration order; none for a kind
//                                    without fields or not in this build
#pragma once

#include <span>

#include "core/json/json_content.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/command/command.h"

namespace morvex::executor::command {

Result<Command, CommandReadError> read_command_body(CommandKind kind, const core::json::JsonContent& body);

std::span<const core::json::FieldSpec> body_fields(CommandKind kind);

}  // namespace morvex::executor::command
