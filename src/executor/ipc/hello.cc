#include "executor/ipc/hello.h"

#include <unistd.h>

#include <array>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/json/sifted_content.h"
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
constexpr std::array<FieldSpec, 6> kServerHelloFields = {{
    {"protocol", true},
    {"release", true},
    {"idl", true},
    {"granted_access", true},
    {"capabilities", true},
    {"owner_pid", true},
}};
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
          default: { MORVEX_ASSIGN_OR_RETURN(request.capabilities, json::read_string_sequence(*item)); }
        }
        return {};
      }));
  return request;
}

// Each byte of a sequence that is not valid UTF-8 becomes U+FFFD.
std::string hello_lossy_utf8(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    size_t extra = lead < 0x80 ? 0 : (lead & 0xe0) == 0xc0 ? 1 : (lead & 0xf0) == 0xe0 ? 2 : (lead & 0xf8) == 0xf0 ? 3 : 4;
    bool valid = extra < 4 && i + extra < bytes.size();
    uint32_t code = extra == 0 || extra == 4 ? lead : extra == 1 ? (lead & 0x1f) : extra == 2 ? (lead & 0x0f) : (lead & 0x07);
    for (size_t k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xc0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3f);
    }
    constexpr uint32_t kHelloMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (valid && (code < kHelloMinimum[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))) valid = false;
    if (!valid) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(bytes.substr(i, extra + 1));
    i += extra + 1;
  }
  return out;
}

void write_text_member(std::string& out, std::string_view key, std::string_view value) {
  out += '"';
  out += key;
  out += "\":";
  json::append_json_string(out, value);
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) { return hello_lossy_utf8(bytes); }

IdlStamps build_idl_stamps() { return IdlStamps{"morvex.idl.v1", "morvex-executor-idl.1"}; }

bool frame_is_hello(std::string_view payload) {
  // Every first frame is sniffed, a request's too: read at the top level
  // only, its command is never built here.
  static constexpr std::array<std::string_view, 1> kHelloName = {"hello"};
  auto content = json::parse_sifted(payload, json::Sieve{kHelloName, 1});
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
  if (payload.size() > kMostHelloFrameBytes) {
    return std::unexpected(JsonReadError(oversized_frame_message("hello", payload.size(), kMostHelloFrameBytes)));
  }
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

Result<ServerHello, JsonReadError> read_server_hello(const JsonContent& value) {
  ServerHello hello;
  MORVEX_TRY(read_ipc_record(
      value, kServerHelloFields, "ServerHello", UnknownKeys::refused,
      [&](size_t field, const JsonContent* item) -> Result<void, JsonReadError> {
        if (item == nullptr) return {};
        switch (field) {
          case 0: { MORVEX_ASSIGN_OR_RETURN(hello.protocol, json::read_u32(*item)); break; }
          case 1: { MORVEX_ASSIGN_OR_RETURN(hello.release, json::read_string(*item)); break; }
          case 2: { MORVEX_ASSIGN_OR_RETURN(hello.idl, read_idl_stamps(*item)); break; }
          case 3: {
            MORVEX_ASSIGN_OR_RETURN(hello.granted_access, read_session_access(*item, json::ContentSource::buffered));
            break;
          }
          case 4: { MORVEX_ASSIGN_OR_RETURN(hello.capabilities, json::read_string_sequence(*item)); break; }
          default: { MORVEX_ASSIGN_OR_RETURN(hello.owner_pid, json::read_u32(*item)); }
        }
        return {};
      }));
  return hello;
}

std::string client_name_from_executable(std::string_view executable_path) {
  const size_t slash = executable_path.rfind('/');
  std::string_view file = slash == std::string_view::npos ? executable_path : executable_path.substr(slash + 1);
  // A leading dot starts a hidden name, not an extension.
  const size_t dot = file.rfind('.');
  if (dot != std::string_view::npos && dot > 0) file = file.substr(0, dot);
  if (file.empty() || file == "." || file == "..") return "unknown";
  return hello_lossy_utf8(file);
}

HelloFrame build_client_hello(SessionAccess access) {
  std::string executable;
  char buffer[4096];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length > 0 && static_cast<size_t>(length) < sizeof buffer) executable.assign(buffer, static_cast<size_t>(length));
  HelloFrame frame;
  frame.hello.protocol = kIpcProtocolRevision;
  frame.hello.idl = build_idl_stamps();
  frame.hello.client = ClientIdentity{client_name_from_executable(executable), std::string(kReleaseVersion),
                                      static_cast<uint32_t>(::getpid())};
  frame.hello.access = access;
  return frame;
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
