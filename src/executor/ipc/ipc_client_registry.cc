/*
 * Each registry method holds the one mutex for its whole body, so a snapshot is a consistent copy
 * that can be read after the lock is released.
 */
#include "executor/ipc/ipc_client_registry.h"

#include <atomic>

namespace morvex::executor::ipc {

uint64_t next_connection_id() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

void IpcClientRegistry::upsert(uint64_t id, IpcClientEntry entry) {
  std::lock_guard lock(mutex_);
  // Overwrites an existing entry, so a blank one stored at connect gives way to the hello's
  // details.
  entries_[id] = std::move(entry);
}

void IpcClientRegistry::remove(uint64_t id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
}

std::vector<IpcClientEntry> IpcClientRegistry::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<IpcClientEntry> entries;
  entries.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) entries.push_back(entry);
  return entries;
}

size_t IpcClientRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace morvex::executor::ipc
