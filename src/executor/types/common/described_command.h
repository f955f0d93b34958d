// The command-body field helpers under the names the graph bodies still use;
// they are defined once, in the frame (core/json/command_fields.h), which the
// other families' bodies include directly.
//
// API: command, ForceKind, force_field, inherited, TextWrittenKind (see core/json/command_fields.h)
#pragma once

#include "core/json/command_fields.h"

namespace morvex::executor::types::common::described_command {

namespace cj = core::json;
using core::json::command;
using core::json::force_field;
using core::json::ForceKind;
using core::json::inherited;
using core::json::TextWrittenKind;

}  // namespace morvex::executor::types::common::described_command
