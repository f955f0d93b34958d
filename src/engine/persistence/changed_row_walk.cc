/*
 * Runs the storage walk for one branch, row class and prefix, and turns each borrowed row into an
 * owned engine row before the visitor sees it. Two kinds of failure come back by separate ways:
 * storage errors through the walk's result, visitor errors through a local the callback fills.
 */
#include "engine/persistence/changed_row_walk.h"

#include <optional>
#include <utility>

#include "engine/diagnostics/storage_error_mapping.h"
#include "storage/api/changed_key_walk.h"

namespace morvex::engine::persistence {

EngineResult<bool> walk_changed_since(StoragePersistence& persistence, const core::BranchId& branch,
                                      RowClass row_class, storage::format::ByteSpan prefix, uint64_t since,
                                      const std::function<EngineResult<void>(PersistenceReadRow)>& visit) {
  // An empty prefix is refused before storage is touched.
  if (prefix.empty()) return std::unexpected(empty_key_error());
  // The callback can only answer with a bool, so the visitor's error waits here until the walk has
  // returned.
  std::optional<EngineError> failure;
  auto walked = storage::api::walk_changed_keys(
      persistence.runtime(),
      storage::api::ChangedKeyWalkRequest{.branch_id = branch,
                                          .storage_space = {storage_space_id(row_class).get()},
                                          .prefix = storage::format::Bytes(prefix.begin(), prefix.end()),
                                          .since = core::CommitVersion(since)},
      [&](const storage::api::StorageReadRowRef& row) {
        PersistenceReadRow owned{.key = storage::format::Bytes(row.key.begin(), row.key.end()),
                                 .value = std::nullopt,
                                 .commit_version = row.commit_version.get(),
                                 .commit_timestamp = row.timestamp,
                                 .tombstone = row.is_tombstone};
        // A deletion keeps no value at all, which sets it apart from a live row whose value is
        // empty.
        if (!row.is_tombstone) owned.value.emplace(row.value.begin(), row.value.end());
        if (auto done = visit(std::move(owned)); !done) {
          failure = std::move(done).error();
          return false;
        }
        return true;
      });
  if (!walked) return std::unexpected(diagnostics::map_storage_error(std::move(walked).error()));
  // Checked before the outcome, so a walk stopped by the visitor is never reported as true or
  // false.
  if (failure) return std::unexpected(std::move(*failure));
  return *walked == storage::api::ChangedKeyWalkOutcome::Walked;
}

}  // namespace morvex::engine::persistence
