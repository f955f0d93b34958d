#include "executor/ipc/hello.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "executor/ipc/ipc_record_reader.h"

namespace morvex::executor::ipc {

namespace {

namespace json = core::json;
using json::FieldSpec;
using json::JsonContent;
using json::JsonReadError;

constexpr std::array<FieldSpec, 1> kHelloFrameFields = {{{"hello", true}}};
constexpr std::array<FieldSpec, 5> kHelloRequestFields = {{
    {"protocol", true},
    {"idl", false},
    {"client", false},
    {"access", false},
    {"capabilities", false},
}};
constexpr std::array<FieldSpec, 2> kIdlStampsFields = {{{"schema_version", true}, {"generator_version", true}}};
constexpr std::array<FieldSpec, 3> kClientIdentityFields = {{{"name", true}, {"version", false}, {"pid", false}}};

Result<IdlStamps, JsonReadError> read_idl_stamps(const JsonContent& value) {
  IdlStamps stamps;
  MORVEX_TRY(read_ipc_record(value, kIdlStampsFields, "IdlStamps", UnknownKeys::refused,
                             [&](size_t field, const JsonContent* item) -> Result<void, JsonReadError> {
                               if (item == nullptr) return {};
                               auto& target = field == 0 ? stamps.schema_version : stamps.generator_version;
                               MORVEX_ASSIGN_OR_RETURN(target, json::read_string(*item));
                               return {};
                             }));
  return stamps;
}

Result<ClientIdentity, JsonReadError> read_client_identity(const JsonContent& value) {
  ClientIdentity client;
  MORVEX_TRY(read_ipc_record(value, kClientIdentityFields, "ClientIdentity", UnknownKeys::refused,
                             [&](size_t field, const JsonContent* item) -> Result<void, JsonReadError> {
                               if (item == nullptr) return {};
                               switch (field) {
                                 case 0: { MORVEX_ASSIGN_OR_RETURN(client.name, json::read_string(*item)); break; }
                                 case 1: { MORVEX_ASSIGN_OR_RETURN(client.version, json::read_string(*item)); break; }
                                 default: { MORVEX_ASSIGN_OR_RETURN(client.pid, json::read_u32(*item)); }
                               }
                               return {};
                             }));
  return client;
}

Result<std::vector<std::string>, JsonReadError> read_capabilities(const JsonContent& value) {
  if (value.kind != JsonContent::Kind::sequence)
    return std::unexpected(JsonReadError(json::invalid_type_message(json::describe(value), "a sequence")));
  std::vector<std::string> names;
  for (const auto& item : value.items) {
    MORVEX_ASSIGN_OR_RETURN(std::string name, json::read_string(item));
    names.push_back(std::move(name));
  }
  return names;
}

Result<HelloRequest, JsonReadError> read_hello_request(const JsonContent& value) {
  HelloRequest request;
  MORVEX_TRY(read_ipc_record(
      value, kHelloRequestFields, "HelloRequest", UnknownKeys::refused,
      [&](size_t field, const JsonContent* item) -> Result<void, JsonReadError> {
        if (item == nullptr) return {};
        switch (field) {
          case 0: { MORVEX_ASSIGN_OR_RETURN(request.protocol, json::read_u32(*item)); break; }
          case 1: { MORVEX_ASSIGN_OR_RETURN(request.idl, read_idl_stamps(*item)); break; }
          case 2: { MORVEX_ASSIGN_OR_RETURN(request.client, read_client_identity(*item)); break; }
          case 3: {
            MORVEX_ASSIGN_OR_RETURN(request.access, read_session_access(*item, json::ContentSource::buffered));
            break;
          }
          default: { MORVEX_ASSIGN_OR_RETURN(request.capabilities, read_capabilities(*item)); }
        }
        return {};
      }));
  return request;
}

void write_text_member(std::string& out, std::string_view key, std::string_view value) {
  out += '"';
  out += key;
  out += "\":";
  json::append_json_string(out, value);
}

}  // namespace

IdlStamps build_idl_stamps() { return IdlStamps{"morvex.idl.v1", "morvex-executor-idl.1"}; }

bool frame_is_hello(std::string_view payload) {
  auto content = json::parse_content(payload);
  if (!content) return false;
  const JsonContent* hello = nullptr;
  if (content->kind == JsonContent::Kind::map) {
    size_t seen = 0;
    for (const auto& entry : content->entries) {
      if (entry.key != "hello") continue;
      ++seen;
      hello = &entry.value;
    }
    if (seen > 1) return false;  // a duplicated member fails the sniff
  } else if (content->kind == JsonContent::Kind::sequence) {
    if (content->items.size() != 1) return false;
    hello = &content->items[0];
  }
  return hello != nullptr && !hello->is_null();
}

Result<HelloFrame, JsonReadError> read_hello_frame(std::string_view payload) {
  MORVEX_ASSIGN_OR_RETURN(const JsonContent content, json::parse_content(payload));
  HelloFrame frame;
  MORVEX_TRY(read_ipc_record(content, kHelloFrameFields, "HelloFrame", UnknownKeys::refused,
                             [&](size_t, const JsonContent* item) -> Result<void, JsonReadError> {
                               MORVEX_ASSIGN_OR_RETURN(frame.hello, read_hello_request(*item));
                               return {};
                             }));
  return frame;
}

std::string HelloFrame::to_text() const {
  std::string out = "{\"hello\":{\"protocol\":" + std::to_string(hello.protocol);
  if (hello.idl) {
    out += ",\"idl\":{";
    write_text_member(out, "schema_version", hello.idl->schema_version);
    out += ',';
    write_text_member(out, "generator_version", hello.idl->generator_version);
    out += '}';
  }
  if (hello.client) {
    out += ",\"client\":{";
    write_text_member(out, "name", hello.client->name);
    if (hello.client->version) {
      out += ',';
      write_text_member(out, "version", *hello.client->version);
    }
    if (hello.client->pid) out += ",\"pid\":" + std::to_string(*hello.client->pid);
    out += '}';
  }
  out += ',';
  write_text_member(out, "access", name(hello.access));
  if (!hello.capabilities.empty()) {
    out += ",\"capabilities\":[";
    for (size_t i = 0; i < hello.capabilities.size(); ++i) {
      if (i > 0) out += ',';
      json::append_json_string(out, hello.capabilities[i]);
    }
    out += ']';
  }
  out += "}}";
  return out;
}

Result<HelloRequest, std::string> accept_hello(std::string_view payload) {
  auto frame = read_hello_frame(payload);
  if (!frame) return std::unexpected("malformed hello frame: " + frame.error().message());
  if (frame->hello.protocol != kIpcProtocolRevision) {
    return std::unexpected("unsupported protocol revision " + std::to_string(frame->hello.protocol) +
                           "; this owner speaks revision " + std::to_string(kIpcProtocolRevision));
  }
  return std::move(frame->hello);
}

ServerHello build_server_hello(const HelloRequest& request, uint32_t owner_pid) {
  ServerHello reply;
  reply.release = std::string(kReleaseVersion);
  reply.idl = build_idl_stamps();
  reply.granted_access = request.access;
  for (const auto& capability : request.capabilities)
    if (capability == kNotifyVersionCapability) reply.capabilities.push_back(capability);
  reply.owner_pid = owner_pid;
  return reply;
}

nlohmann::json ServerHello::to_value_tree() const {
  nlohmann::json tree = nlohmann::json::object();
  tree["protocol"] = protocol;
  tree["release"] = release;
  tree["idl"] = {{"schema_version", idl.schema_version}, {"generator_version", idl.generator_version}};
  tree["granted_access"] = session_access_value_tree(granted_access);
  tree["capabilities"] = capabilities;
  tree["owner_pid"] = owner_pid;
  return tree;
}

}  // namespace morvex::executor::ipc
