// What a catalogue model is for: a unit enumeration written as its name
// ("embed", "generate", "rank") and read back from a string or from an object
// whose one key is the name and whose value is null (from buffered content an
// empty object too), so a listing survives the IPC road either way.
//
// API:
//   name(task)                              "embed", "generate", "rank"
//   read_model_task(content, source)        the task or the reader's message
//   write_model_task(writer, task)          the name as a JSON string (text or value tree)
// Reader messages: "unknown variant `<text>`, expected one of `embed`, `generate`, `rank`",
// "invalid type: <what>, expected string or map", "invalid value: map, expected map with a single key".
#pragma once

#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"

namespace morvex::inference::registry {

enum class ModelTask : uint8_t { embed, generate, rank };

std::string_view name(ModelTask task);

Result<ModelTask, core::json::JsonReadError> read_model_task(
    const core::json::JsonContent& content, core::json::ContentSource source = core::json::ContentSource::buffered);

template <class W>
  requires std::same_as<W, core::json::JsonWriter> || std::same_as<W, core::json::JsonTreeWriter>
void write_model_task(W& writer, ModelTask task) {
  writer.string(name(task));
}

}  // namespace morvex::inference::registry
