// CommitDurability: how durable a commit is, as one value from the batch that
// asks for it up to the summary that reports it. A batch commits NotDurable (a
// cache runtime, no log), Standard or Always; an outcome claims one of those
// or, once a log append could not be confirmed, Uncertain. The byte values are
// the ones the layers above have always reported.
#pragma once

#include <cstdint>
#include <string>

namespace morvex::storage::commit {

enum class CommitDurability : uint8_t { NotDurable = 0, Standard = 1, Always = 2, Uncertain = 3 };

// Standard and Always: the commit's record is in the log.
constexpr bool is_durable(CommitDurability durability) {
  return durability == CommitDurability::Standard || durability == CommitDurability::Always;
}

// The value as its byte, for debug text that has always printed the number.
constexpr uint8_t durability_byte(CommitDurability durability) { return static_cast<uint8_t>(durability); }
inline std::string to_string(CommitDurability durability) { return std::to_string(durability_byte(durability)); }

}  // namespace morvex::storage::commit
