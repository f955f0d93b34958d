// Which state of a branch a data-service read sees: the latest state, the
// state right after the commit with a given version, or the state right after
// the newest commit at or before a commit timestamp. The selector is the
// persistence bridge's own (absent, or a version or timestamp bound), so it
// reaches storage unchanged as (form 0, 1 or 2, value).
#pragma once

#include "core/time.h"
#include "core/version.h"
#include "engine/persistence/storage_persistence.h"

namespace morvex::engine::data {

using ReadSelector = persistence::ReadSelector;

inline ReadSelector read_latest() { return std::nullopt; }
inline ReadSelector read_at_version(core::CommitVersion version) {
  return storage::api::StorageReadBound::version(version);
}
inline ReadSelector read_at_timestamp(core::Timestamp timestamp) {
  return storage::api::StorageReadBound::timestamp(timestamp.get());
}

}  // namespace morvex::engine::data
