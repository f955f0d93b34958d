// TableReadHandles: the open read handles of stored table objects, kept so a
// block read costs one positioned read instead of a lookup, open and close of
// the object by name. At most `capacity` stay open; the least recently used
// one is dropped to make room and is opened again by name when next read.
// Tables are immutable once published, so a held handle reads the same bytes
// a read by name would.
//
// Shared by a table object service and its copies; any thread may call it.
// A dropped handle closes once the last read using it ends.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "storage/backend/backend_handle.h"
#include "storage/object.h"

namespace morvex::storage::service {

class TableReadHandles {
 public:
  static constexpr size_t kDefaultCapacity = 256;

  TableReadHandles(backend::BackendHandle backend, size_t capacity);

  // What the held handles are found by for `name`: a caller that reads one
  // object again and again (a table's byte source) hashes its name once.
  static size_t name_hash(const ObjectName& name);

  // The handle for `name`, opened when none is held; null when the backend
  // offers none (the caller reads by name). An open failure is the backend's.
  Result<std::shared_ptr<const backend::BackendReadHandle>, backend::BackendError> acquire(const ObjectName& name) {
    return acquire(name, name_hash(name));
  }
  // As acquire, with `hash` equal to name_hash(name).
  Result<std::shared_ptr<const backend::BackendReadHandle>, backend::BackendError> acquire(const ObjectName& name,
                                                                                           size_t hash);
  // Drops the held handle of `name`, if any, so the next read opens it again
  // by name (after a failed read, which then reports what a read by name sees).
  void release(const ObjectName& name);
  size_t held_count() const;

 private:
  using Entry = std::pair<std::string, std::shared_ptr<const backend::BackendReadHandle>>;
  // A held name with its name_hash, viewing the text its entry keeps.
  struct HashedName {
    std::string_view text;
    size_t hash = 0;
    bool operator==(const HashedName& other) const { return hash == other.hash && text == other.text; }
  };
  struct HashedNameHash {
    size_t operator()(const HashedName& name) const noexcept { return name.hash; }
  };
  static size_t text_hash(std::string_view text);

  backend::BackendHandle backend_;
  size_t capacity_;
  mutable std::mutex mutex_;
  // Most recently used first.
  std::list<Entry> order_;
  std::unordered_map<HashedName, std::list<Entry>::iterator, HashedNameHash> by_name_;
  bool backend_offers_none_ = false;
};

}  // namespace morvex::storage::service
