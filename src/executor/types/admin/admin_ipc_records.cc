/*
 * Describes the IPC answers, with the client record ahead of the status that lists it. Session
 * access goes through AccessKind, which reads with the IPC layer's own function, and the client
 * list through ClientsKind, which adds a rule for when the list counts as absent.
 */
#include "executor/types/admin/admin_ipc_records.h"

#include "executor/types/admin/admin_record_kinds.h"

namespace morvex::executor::types::admin {

namespace json = core::json;

namespace admin_ipc_records {

using AccessKind = AdminEnumKind<ipc::SessionAccess, ipc::read_session_access>;

// Left out when empty; a null given is refused as no sequence.
struct ClientsKind : json::ListKind<json::NestedKind<AdminIpcClient>> {
  // A vector has no absent state of its own as std::optional does, so emptiness stands in for it;
  // client_count is still written, giving 0 with no clients key.
  static bool absent(const std::vector<AdminIpcClient>& clients) { return clients.empty(); }
};

}  // namespace admin_ipc_records

MORVEX_DESCRIBED_RESULT_IN(admin_ipc_records, AdminIpcClient, MORVEX_FIELD(name, kAdminOptional),
                           MORVEX_FIELD(version, kAdminOptional), MORVEX_FIELD(pid, kAdminOptional),
                           json::field<AccessKind>("access", &R::access), MORVEX_FIELD(protocol))
MORVEX_DESCRIBED_RESULT_IN(admin_ipc_records, AdminIpcStatus, MORVEX_FIELD(is_owner), MORVEX_FIELD(hosting),
                           MORVEX_FIELD(socket_path, kAdminOptional), MORVEX_FIELD(owner_pid, kAdminOptional),
                           MORVEX_FIELD(client_count),
                           json::field<ClientsKind>("clients", &R::clients,
                                                    json::defaulted | json::null_is_value | kAdminOptional))
MORVEX_DESCRIBED_RESULT_IN(admin_ipc_records, AdminIpcStop, MORVEX_FIELD(stopped))

}  // namespace morvex::executor::types::admin
