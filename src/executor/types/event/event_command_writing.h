// How the event commands are written back as compact text (object form, the
// IPC client's form): the tag first, then each field in declaration order
// (common::write_present leaves an absent optional field out, never null).
#pragma once

#include <string_view>

#include "core/json/json_writer.h"
#include "executor/types/common/command_fields.h"

namespace morvex::executor::types::event {

inline void begin_command(core::json::JsonWriter& writer, std::string_view tag) {
  writer.begin_object();
  writer.key("type");
  writer.string(tag);
}

using common::write_present;

}  // namespace morvex::executor::types::event
