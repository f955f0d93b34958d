// Usage: the token counts an inference provider reports for one exchange
// ({"prompt_tokens","completion_tokens","total_tokens"}, each an unsigned
// 32-bit count, all required and stored as read). Shared by the chat and the
// embeddings answers. Written as compact text (this member order) or into a
// value tree; read from buffered content or a value tree, as an object or as
// the array of the three counts (see wire_record_reader.h).
#pragma once

#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"

namespace morvex::inference::wire {

struct Usage {
  uint32_t prompt_tokens = 0;
  uint32_t completion_tokens = 0;
  uint32_t total_tokens = 0;

  void write_json(core::json::JsonWriter& writer) const;
  void write_json(core::json::JsonTreeWriter& writer) const;
  void serialize(core::json::JsonWriter& writer) const { write_json(writer); }
  nlohmann::json to_value_tree() const;
  static Result<Usage, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<Usage, core::json::JsonReadError> deserialize(const nlohmann::json& tree);

  friend bool operator==(const Usage&, const Usage&) = default;
};

}  // namespace morvex::inference::wire
