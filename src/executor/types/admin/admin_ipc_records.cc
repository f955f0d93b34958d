#include "executor/types/admin/admin_ipc_records.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "core/json/json_tree_writer.h"
#include "executor/types/admin/admin_record_reading.h"
#include "executor/types/admin/admin_record_writing.h"

namespace morvex::executor::types::admin {

namespace json = core::json;

namespace admin_ipc_records {

using Error = json::JsonReadError;

constexpr std::array<AdminField, 5> kClientFields{
    {{"name", false}, {"version", false}, {"pid", false}, {"access"}, {"protocol"}}};
constexpr std::array<AdminField, 6> kStatusFields{
    {{"is_owner"}, {"hosting"}, {"socket_path", false}, {"owner_pid", false}, {"client_count"}, {"clients", false}}};
constexpr std::array<AdminField, 1> kStopFields{{{"stopped"}}};

template <class W>
void write(W& w, const AdminIpcClient& r) {
  w.begin_object();
  if (r.name) {
    w.key("name");
    w.string(*r.name);
  }
  if (r.version) {
    w.key("version");
    w.string(*r.version);
  }
  if (r.pid) {
    w.key("pid");
    w.unsigned_integer(*r.pid);
  }
  w.key("access");
  w.string(ipc::name(r.access));
  w.key("protocol");
  w.unsigned_integer(r.protocol);
  w.end_object();
}

template <class W>
void write(W& w, const AdminIpcStatus& r) {
  w.begin_object();
  w.key("is_owner");
  w.boolean(r.is_owner);
  w.key("hosting");
  w.boolean(r.hosting);
  if (r.socket_path) {
    w.key("socket_path");
    w.string(*r.socket_path);
  }
  if (r.owner_pid) {
    w.key("owner_pid");
    w.unsigned_integer(*r.owner_pid);
  }
  w.key("client_count");
  w.unsigned_integer(r.client_count);
  if (!r.clients.empty()) {
    w.key("clients");
    w.begin_array();
    for (const auto& client : r.clients) write(w, client);
    w.end_array();
  }
  w.end_object();
}

template <class W>
void write(W& w, const AdminIpcStop& r) {
  w.begin_object();
  w.key("stopped");
  w.boolean(r.stopped);
  w.end_object();
}

Result<std::optional<std::string>, Error> optional_text(const json::JsonContent& value) {
  if (value.is_null()) return std::optional<std::string>();
  MORVEX_ASSIGN_OR_RETURN(std::string text, json::read_string(value));
  return std::optional<std::string>(std::move(text));
}

Result<std::optional<uint64_t>, Error> optional_u64(const json::JsonContent& value) {
  if (value.is_null()) return std::optional<uint64_t>();
  MORVEX_ASSIGN_OR_RETURN(uint64_t number, json::read_u64(value));
  return std::optional<uint64_t>(number);
}

}  // namespace admin_ipc_records

MORVEX_ADMIN_RECORD_WRITERS(admin_ipc_records, AdminIpcClient)
MORVEX_ADMIN_RECORD_WRITERS(admin_ipc_records, AdminIpcStatus)
MORVEX_ADMIN_RECORD_WRITERS(admin_ipc_records, AdminIpcStop)

Result<AdminIpcClient, json::JsonReadError> AdminIpcClient::deserialize(const json::JsonContent& value,
                                                                        json::ContentSource source) {
  AdminIpcClient r;
  MORVEX_TRY(read_admin_record(value, admin_ipc_records::kClientFields, "AdminIpcClient", source, UnknownKeys::skipped,
                               [&](size_t field, const json::JsonContent& member) -> ReadStatus {
                                 switch (field) {
                                   case 0: {
                                     MORVEX_ASSIGN_OR_RETURN(r.name, admin_ipc_records::optional_text(member));
                                     break;
                                   }
                                   case 1: {
                                     MORVEX_ASSIGN_OR_RETURN(r.version, admin_ipc_records::optional_text(member));
                                     break;
                                   }
                                   case 2: {
                                     MORVEX_ASSIGN_OR_RETURN(r.pid, admin_ipc_records::optional_u64(member));
                                     break;
                                   }
                                   case 3: {
                                     MORVEX_ASSIGN_OR_RETURN(r.access, ipc::read_session_access(member, source));
                                     break;
                                   }
                                   default: {
                                     MORVEX_ASSIGN_OR_RETURN(r.protocol, json::read_u32(member));
                                   }
                                 }
                                 return {};
                               }));
  return r;
}

Result<AdminIpcStatus, json::JsonReadError> AdminIpcStatus::deserialize(const json::JsonContent& value,
                                                                        json::ContentSource source) {
  AdminIpcStatus r;
  MORVEX_TRY(read_admin_record(value, admin_ipc_records::kStatusFields, "AdminIpcStatus", source, UnknownKeys::skipped,
                               [&](size_t field, const json::JsonContent& member) -> ReadStatus {
                                 switch (field) {
                                   case 0: {
                                     MORVEX_ASSIGN_OR_RETURN(r.is_owner, json::read_bool(member));
                                     break;
                                   }
                                   case 1: {
                                     MORVEX_ASSIGN_OR_RETURN(r.hosting, json::read_bool(member));
                                     break;
                                   }
                                   case 2: {
                                     MORVEX_ASSIGN_OR_RETURN(r.socket_path, admin_ipc_records::optional_text(member));
                                     break;
                                   }
                                   case 3: {
                                     MORVEX_ASSIGN_OR_RETURN(r.owner_pid, admin_ipc_records::optional_u64(member));
                                     break;
                                   }
                                   case 4: {
                                     MORVEX_ASSIGN_OR_RETURN(r.client_count, json::read_u64(member));
                                     break;
                                   }
                                   default: {
                                     if (member.kind != json::JsonContent::Kind::sequence)
                                       return std::unexpected(json::JsonReadError(
                                           json::invalid_type_message(json::describe(member), "a sequence")));
                                     r.clients.clear();
                                     for (const auto& element : member.items) {
                                       MORVEX_ASSIGN_OR_RETURN(AdminIpcClient client,
                                                               AdminIpcClient::deserialize(element, source));
                                       r.clients.push_back(std::move(client));
                                     }
                                   }
                                 }
                                 return {};
                               }));
  return r;
}

Result<AdminIpcStop, json::JsonReadError> AdminIpcStop::deserialize(const json::JsonContent& value,
                                                                    json::ContentSource source) {
  AdminIpcStop r;
  MORVEX_TRY(read_admin_record(value, admin_ipc_records::kStopFields, "AdminIpcStop", source, UnknownKeys::skipped,
                               [&](size_t, const json::JsonContent& member) -> ReadStatus {
                                 MORVEX_ASSIGN_OR_RETURN(r.stopped, json::read_bool(member));
                                 return {};
                               }));
  return r;
}

}  // namespace morvex::executor::types::admin
