// The owner's list of connected IPC clients, keyed by connection id in
// ascending order, behind its own mutex; shared by the server, its handler
// threads and (for `ipc_status`) the executor's host state. When both are
// held, the executor mutex was taken first. Connection ids come from one
// process-wide counter starting at 1 and are never reused.
//
// API:
//   IpcClientEntry{name, version, pid, protocol, access}
//   next_connection_id()                 1, 2, 3 ... across every server of the process
//   registry.upsert(id, entry) / remove(id) / snapshot() / size()
//   ConnectionGuard(registry, id)        removes the entry when it goes out of scope
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "executor/ipc/session_access.h"

namespace morvex::executor::ipc {

struct IpcClientEntry {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<uint32_t> pid;
  uint32_t protocol = 1;
  SessionAccess access = kDefaultSessionAccess;

  bool operator==(const IpcClientEntry&) const = default;
};

uint64_t next_connection_id();

class IpcClientRegistry {
 public:
  void upsert(uint64_t id, IpcClientEntry entry);
  void remove(uint64_t id);
  // In ascending connection-id order; the ids themselves are not returned.
  std::vector<IpcClientEntry> snapshot() const;
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<uint64_t, IpcClientEntry> entries_;
};

class ConnectionGuard {
 public:
  ConnectionGuard(std::shared_ptr<IpcClientRegistry> registry, uint64_t id)
      : registry_(std::move(registry)), id_(id) {}
  ~ConnectionGuard() { registry_->remove(id_); }
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

 private:
  std::shared_ptr<IpcClientRegistry> registry_;
  uint64_t id_;
};

}  // namespace morvex::executor::ipc
