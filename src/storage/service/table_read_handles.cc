// Open read handles of table objects, bounded by least recent use.
#include "storage/service/table_read_handles.h"

namespace morvex::storage::service {

// Holds open handles in a list ordered by latest use, with a hash map from name to list node.
// acquire moves a hit to the front; on a miss it opens the object unlocked, then locks again to
// insert it, evicting the back entry when full. Map keys view strings inside the list nodes, so a
// map entry must go before its node. A capacity of 0 becomes 1, since eviction needs an entry at
// the back.
TableReadHandles::TableReadHandles(backend::BackendHandle backend, size_t capacity)
    : backend_(std::move(backend)), capacity_(capacity == 0 ? 1 : capacity) {}

size_t TableReadHandles::name_hash(const ObjectName& name) { return text_hash(name.text()); }

size_t TableReadHandles::text_hash(std::string_view text) { return std::hash<std::string_view>()(text); }

Result<std::shared_ptr<const backend::BackendReadHandle>, backend::BackendError> TableReadHandles::acquire(
    const ObjectName& name, size_t hash) {
  // Views the caller's name, so it serves lookups only; stored keys view the list node's own
  // string.
  const HashedName key{name.text(), hash};
  {
    std::lock_guard lock(mutex_);
    if (backend_offers_none_) return std::shared_ptr<const backend::BackendReadHandle>();
    if (auto it = by_name_.find(key); it != by_name_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->second;
    }
  }
  // Opened outside the lock: reads of held tables need not wait for an open.
  MORVEX_ASSIGN_OR_RETURN(std::shared_ptr<const backend::BackendReadHandle> opened, backend_.open_read_handle(name));
  std::shared_ptr<const backend::BackendReadHandle> evicted;  // closed after the lock is dropped
  std::lock_guard lock(mutex_);
  // A null handle is remembered for good: the flag is never reset, so later calls return null
  // without trying to open.
  if (!opened) {
    backend_offers_none_ = true;
    return opened;
  }
  if (auto it = by_name_.find(key); it != by_name_.end()) {
    // Another reader opened it meanwhile; keep one.
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }
  if (order_.size() >= capacity_) {
    // Must come before pop_back, because the map key views the text in this node.
    by_name_.erase(HashedName{order_.back().first, text_hash(order_.back().first)});
    evicted = std::move(order_.back().second);
    order_.pop_back();
  }
  order_.emplace_front(name.text(), opened);
  by_name_.emplace(HashedName{order_.front().first, hash}, order_.begin());
  return opened;
}

void TableReadHandles::release(const ObjectName& name) {
  // Declared before the lock and so destroyed after it: if this is the last owner, the handle
  // closes with the mutex free.
  std::shared_ptr<const backend::BackendReadHandle> dropped;
  std::lock_guard lock(mutex_);
  auto it = by_name_.find(HashedName{name.text(), name_hash(name)});
  if (it == by_name_.end()) return;
  const auto entry = it->second;
  by_name_.erase(it);
  dropped = std::move(entry->second);
  order_.erase(entry);
}

size_t TableReadHandles::held_count() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace morvex::storage::service
