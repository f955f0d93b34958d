// DataCommitReceipt: what one commit of a KV, JSON or event service reports:
// the commit's wall-clock instant, version and timestamp and durability as
// storage gave them, and the counts of the caller's own puts and deletes
// (registration rows of a new space are never counted).
#pragma once

#include <cstdint>
#include <optional>

#include "core/time.h"
#include "core/version.h"

namespace morvex::engine::data {

enum class DataCommitDurability : uint8_t { NotDurable = 0, Standard = 1, Always = 2, Uncertain = 3 };

struct DataCommitReceipt {
  std::optional<core::Timestamp> committed_at;
  core::CommitVersion version;
  core::Timestamp timestamp;
  uint64_t put_count = 0;
  uint64_t delete_count = 0;
  DataCommitDurability durability = DataCommitDurability::NotDurable;
  bool operator==(const DataCommitReceipt&) const = default;
};

}  // namespace morvex::engine::data
