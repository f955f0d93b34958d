// The field kind of an event payload, shared by the append commands and the
// stored event records: held as the value tree it was appended as (null when
// none), read from any JSON value, written back as that tree.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "core/json/record_reader.h"
#include "executor/types/event/event_append_commands.h"

namespace morvex::executor::types::event {

struct PayloadKind {
  // Read as any JSON value here; the event store refuses all but an object
  // ("event payload must be a JSON object"), which is what the page says.
  static constexpr std::string_view kTypeName = "JSON object";
  static Result<JsonValue, core::json::JsonReadError> read(const core::json::JsonContent& value,
                                                           core::json::ContentSource) {
    return JsonValue(std::make_shared<const nlohmann::json>(core::json::to_value_tree(value)));
  }
  template <class W>
  static void write(W& writer, const JsonValue& payload) {
    if (payload) {
      writer.value_tree(*payload);
    } else {
      writer.null();
    }
  }
  static nlohmann::json tree(const JsonValue& payload) { return payload ? *payload : nlohmann::json(); }
  static bool absent(const JsonValue&) { return false; }
  static JsonValue sample(uint64_t seed) { return std::make_shared<const nlohmann::json>(nlohmann::json{{"n", seed}}); }
};

}  // namespace morvex::executor::types::event
