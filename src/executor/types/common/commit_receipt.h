// `CommitReceipt`: the facts of the one commit a write made, embedded by write
// results under "commit" (never standing alone), with its durability
// enumeration. Written with every key in declaration order (an absent
// "committed_at" as null) in compact text, or as a value-tree object whose
// keys sort by byte order; read back from either order, from an object (other
// keys skipped, a repeated key keeps its later value) or an array
// [version, timestamp, committed_at, durability, put_count, delete_count].
//
// API:
//   CommitDurability, name(durability), read_commit_durability(value, source)
//   write_optional_receipt / optional_receipt_to_value_tree / read_optional_receipt   null = absent
#pragma once

#include "core/json/record_members.h"

namespace morvex::executor::types::common {

enum class CommitDurability : uint8_t { not_durable, standard, always, uncertain };

std::string_view name(CommitDurability durability);
Result<CommitDurability, core::json::JsonReadError> read_commit_durability(const core::json::JsonContent& value,
                                                                           core::json::ContentSource source);

struct CommitReceipt {
  uint64_t version = 0;
  uint64_t timestamp = 0;  // microseconds since the Unix epoch
  std::optional<uint64_t> committed_at;
  CommitDurability durability = CommitDurability::standard;
  uint64_t put_count = 0;
  uint64_t delete_count = 0;

  MORVEX_RECORD_MEMBERS(CommitReceipt);
};

void write_optional_receipt(core::json::JsonWriter& writer, const std::optional<CommitReceipt>& value);
nlohmann::json optional_receipt_to_value_tree(const std::optional<CommitReceipt>& value);
// `value` may be nullptr (a missing optional field) or null.
Result<std::optional<CommitReceipt>, core::json::JsonReadError> read_optional_receipt(
    const core::json::JsonContent* value, core::json::ContentSource source = core::json::ContentSource::buffered);

}  // namespace morvex::executor::types::common
