#include "executor/types/admin/admin_ipc_records.h"

#include "executor/types/admin/admin_record_kinds.h"

namespace morvex::executor::types::admin {

namespace json = core::json;

namespace admin_ipc_records {

struct AccessKind {
  static Result<ipc::SessionAccess, json::JsonReadError> read(const json::JsonContent& value,
                                                             json::ContentSource source) {
    return ipc::read_session_access(value, source);
  }
  template <class W>
  static void write(W& writer, ipc::SessionAccess access) { writer.string(ipc::name(access)); }
  static nlohmann::json tree(ipc::SessionAccess access) { return std::string(ipc::name(access)); }
  static bool absent(ipc::SessionAccess) { return false; }
  static ipc::SessionAccess sample(uint64_t) { return ipc::SessionAccess::ReadWrite; }
};

// Left out when empty; a null given is refused as no sequence.
struct ClientsKind : json::ListKind<json::NestedKind<AdminIpcClient>> {
  static bool absent(const std::vector<AdminIpcClient>& clients) { return clients.empty(); }
};

constexpr auto kAdminIpcClient = result_record(json::describe<AdminIpcClient>(
    "AdminIpcClient", json::field("name", &AdminIpcClient::name, kAdminOptional),
    json::field("version", &AdminIpcClient::version, kAdminOptional),
    json::field("pid", &AdminIpcClient::pid, kAdminOptional),
    json::field<AccessKind>("access", &AdminIpcClient::access), json::field("protocol", &AdminIpcClient::protocol)));

constexpr auto kAdminIpcStatus = result_record(json::describe<AdminIpcStatus>(
    "AdminIpcStatus", json::field("is_owner", &AdminIpcStatus::is_owner),
    json::field("hosting", &AdminIpcStatus::hosting),
    json::field("socket_path", &AdminIpcStatus::socket_path, kAdminOptional),
    json::field("owner_pid", &AdminIpcStatus::owner_pid, kAdminOptional),
    json::field("client_count", &AdminIpcStatus::client_count),
    json::field<ClientsKind>("clients", &AdminIpcStatus::clients,
                             json::defaulted | json::null_is_value | kAdminOptional)));

constexpr auto kAdminIpcStop =
    result_record(json::describe<AdminIpcStop>("AdminIpcStop", json::field("stopped", &AdminIpcStop::stopped)));

}  // namespace admin_ipc_records

MORVEX_RECORD_CODECS_WITH_TREE(AdminIpcClient, admin_ipc_records::kAdminIpcClient)
MORVEX_RECORD_CODECS_WITH_TREE(AdminIpcStatus, admin_ipc_records::kAdminIpcStatus)
MORVEX_RECORD_CODECS_WITH_TREE(AdminIpcStop, admin_ipc_records::kAdminIpcStop)

}  // namespace morvex::executor::types::admin
