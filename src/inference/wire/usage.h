// Usage: the token counts an inference provider reports for one exchange
// ({"prompt_tokens","completion_tokens","total_tokens"}, each an unsigned
// 32-bit count, all required and stored as read). Shared by the chat and the
// embeddings answers. A described record: written as compact text (this
// member order) or into a value tree; read from buffered content or a value
// tree, as an object (unknown members skipped, a repeat refused) or as the
// array of the three counts.
#pragma once

#include "core/json/json_tree_writer.h"
#include "core/json/record_members.h"

namespace morvex::inference::wire {

struct Usage {
  uint32_t prompt_tokens = 0;
  uint32_t completion_tokens = 0;
  uint32_t total_tokens = 0;

  // The embeddings answer writes its members by hand into either writer.
  void write_json(core::json::JsonWriter& writer) const { serialize(writer); }
  void write_json(core::json::JsonTreeWriter& writer) const;

  MORVEX_RECORD_MEMBERS(Usage);
};

}  // namespace morvex::inference::wire
