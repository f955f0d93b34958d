// How the event commands are written back as compact text (object form, the
// IPC client's form): the tag first, then each field in declaration order,
// an absent optional field left out, never written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_writer.h"

namespace morvex::executor::types::event {

inline void begin_command(core::json::JsonWriter& writer, std::string_view tag) {
  writer.begin_object();
  writer.key("type");
  writer.string(tag);
}

inline void put_text(core::json::JsonWriter& writer, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  writer.key(key);
  writer.string(*value);
}

inline void put_u64(core::json::JsonWriter& writer, std::string_view key, const std::optional<uint64_t>& value) {
  if (!value) return;
  writer.key(key);
  writer.unsigned_integer(*value);
}

}  // namespace morvex::executor::types::event
