// The answers of "ipc_status" (AdminIpcStatus, one AdminIpcClient per
// registered client) and "ipc_stop" (AdminIpcStop): whether this session is
// the owner, whether it hosts its IPC server, and who is connected. Plain
// values; the owner fills them from its client registry under its lock.
#pragma once

#include "core/json/record_members.h"
#include "executor/ipc/session_access.h"
#include "executor/types/admin/admin_database_records.h"

namespace morvex::executor::types::admin {

// The one IPC protocol revision the owner accepts.
inline constexpr uint32_t kAdminIpcProtocol = 2;

struct AdminIpcClient {
  std::optional<std::string> name;  // from the hello's client identity
  std::optional<std::string> version;
  std::optional<uint64_t> pid;
  ipc::SessionAccess access = ipc::SessionAccess::ReadWrite;
  uint32_t protocol = kAdminIpcProtocol;

  MORVEX_RECORD_MEMBERS(AdminIpcClient);
};

struct AdminIpcStatus {
  bool is_owner = true;
  bool hosting = false;
  std::optional<std::string> socket_path;  // only while hosting
  std::optional<uint64_t> owner_pid;       // only while hosting
  uint64_t client_count = 0;
  std::vector<AdminIpcClient> clients;  // in connection order

  MORVEX_RECORD_MEMBERS(AdminIpcStatus);
};

struct AdminIpcStop {
  bool stopped = false;

  MORVEX_RECORD_MEMBERS(AdminIpcStop);
};

}  // namespace morvex::executor::types::admin
