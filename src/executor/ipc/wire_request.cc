/*
 * Reads and writes the JSON envelopes that travel in IPC frames. The request and response readers
 * sift the payload for their few known top-level names, then let the record reader call back once
 * per field with its index, while the command or payload is cut out as raw text. Subscription
 * frames are instead size-checked and parsed whole, since their nested record has to be read too.
 * A frame can be sniffed first to tell whether it is a subscription. Nothing is shared between
 * calls.
 */
#include "executor/ipc/wire_request.h"

#include <array>
#include <span>

#include "core/json/json_messages.h"
#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/json/sifted_content.h"
#include "executor/ipc/ipc_record_reader.h"
#include "executor/ipc/raw_json_value.h"

namespace morvex::executor::ipc {

namespace {

namespace json = core::json;
using json::FieldSpec;
using json::JsonContent;
using json::JsonReadError;

// A field's position here is the index handed to the callback in read_wire_request, whose switch
// relies on it, and also its position in the array form. Reordering the entries means changing the
// cases, the literal 4 and kWireRequestNames with them.
constexpr std::array<FieldSpec, 5> kWireRequestFields = {{
    {"id", false},
    {"deadline_ms", false},
    {"branch", false},
    {"space", false},
    {"command", true},
}};
constexpr std::array<FieldSpec, 2> kWireResponseFields = {{{"id", false}, {"payload", true}}};
constexpr std::array<FieldSpec, 2> kSubscribeFrameFields = {{{"id", false}, {"subscribe", true}}};
constexpr std::array<FieldSpec, 1> kSubscribeRequestFields = {{{"events", false}}};
constexpr std::array<FieldSpec, 1> kSubscribeSniffFields = {{{"subscribe", true}}};

constexpr std::array<std::string_view, 5> kWireRequestNames = {"id", "deadline_ms", "branch", "space", "command"};
constexpr std::array<std::string_view, 2> kWireResponseNames = {"id", "payload"};
constexpr std::array<std::string_view, 1> kSubscribeSniffNames = {"subscribe"};

// The raw text of field `index` (named `name`), from whichever form the record took.
std::optional<std::string_view> wire_raw_field(std::string_view payload, const JsonContent& record, size_t index,
                                               std::string_view name) {
  // The array form has no names, so the field is found by position; otherwise it is found by its
  // member name. The result is a view into payload and lives only as long as that buffer stays
  // unchanged.
  return record.kind == JsonContent::Kind::sequence ? raw_element_text(payload, index)
                                                    : raw_member_text(payload, name);
}

}  // namespace

// The command is carried on as its raw text, so the envelope is read only
// at its top level: a command, or a member the envelope skips, is never
// built here however large it is. Nor is the command copied: the frame is
// cut down to it.
Result<WireRequest, JsonReadError> read_wire_request(std::string payload) {
  MORVEX_ASSIGN_OR_RETURN(const JsonContent content,
                          json::parse_sifted(payload, json::Sieve{kWireRequestNames, kWireRequestFields.size()}));
  WireRequest request;
  std::optional<std::string_view> command;
  MORVEX_TRY(read_ipc_record(content, kWireRequestFields, "WireRequest", UnknownKeys::skipped,
                             [&](size_t field, const JsonContent* value) -> Result<void, JsonReadError> {
                               // A field with no value leaves its optional empty, so an absent id
                               // stays distinct from an id of 0.
                               if (value == nullptr) return {};
                               switch (field) {
                                 case 0: { MORVEX_ASSIGN_OR_RETURN(request.id, json::read_u64(*value)); break; }
                                 case 1: { MORVEX_ASSIGN_OR_RETURN(request.deadline_ms, json::read_u64(*value)); break; }
                                 case 2: { MORVEX_ASSIGN_OR_RETURN(request.branch, json::read_string(*value)); break; }
                                 case 3: { MORVEX_ASSIGN_OR_RETURN(request.space, json::read_string(*value)); break; }
                                 default: command = wire_raw_field(payload, content, 4, "command");
                               }
                               return {};
                             }));
  // With no raw command text to carry on, the command becomes the JSON text null rather than an
  // empty string, which would not be JSON at all.
  if (!command) {
    request.command = "null";
    return request;
  }
  // The offset must be taken while the view is still valid, and the tail cut before the front,
  // because erasing first would shift the command's end. For {"id":7,"command":{"a":1}} from is 18
  // and the command is 7 bytes long: resize to 25 drops the closing brace, and erasing 18 bytes
  // leaves {"a":1}.
  const auto from = static_cast<size_t>(command->data() - payload.data());
  payload.resize(from + command->size());
  payload.erase(0, from);
  request.command = std::move(payload);
  return request;
}

std::string WireRequestOwned::to_text() const { return text(id, deadline_ms, branch, space, command); }

std::string WireRequestOwned::text(std::optional<uint64_t> id, std::optional<uint64_t> deadline_ms,
                                   const std::optional<std::string>& branch, const std::optional<std::string>& space,
                                   std::string_view command) {
  std::string out = "{";
  // The command is most of the text: room for it at once, not by doubling.
  out.reserve(command.size() + 128);
  auto separate = [&] {
    // A length above 1 means a member already follows the opening brace, so a comma is due. The id
    // is written first and needs no such check.
    if (out.size() > 1) out += ',';
  };
  if (id) out += "\"id\":" + std::to_string(*id);
  if (deadline_ms) {
    separate();
    out += "\"deadline_ms\":" + std::to_string(*deadline_ms);
  }
  if (branch) {
    separate();
    out += "\"branch\":";
    json::append_json_string(out, *branch);
  }
  if (space) {
    separate();
    out += "\"space\":";
    json::append_json_string(out, *space);
  }
  separate();
  out += "\"command\":";
  // Appended without escaping or checking, so the caller must pass one complete JSON value. With
  // id 7, branch main and command {"a":1} the text is {"id":7,"branch":"main","command":{"a":1}}.
  out += command;
  out += '}';
  return out;
}

Result<WireResponseFrameRef, JsonReadError> read_wire_response_frame(std::string_view payload) {
  MORVEX_ASSIGN_OR_RETURN(const JsonContent content,
                          json::parse_sifted(payload, json::Sieve{kWireResponseNames, kWireResponseFields.size()}));
  WireResponseFrameRef frame;
  MORVEX_TRY(read_ipc_record(content, kWireResponseFields, "WireResponseFrameRef", UnknownKeys::skipped,
                             [&](size_t field, const JsonContent* value) -> Result<void, JsonReadError> {
                               if (value == nullptr) return {};
                               if (field == 0) {
                                 MORVEX_ASSIGN_OR_RETURN(frame.id, json::read_u64(*value));
                               } else {
                                 const auto raw = wire_raw_field(payload, content, 1, "payload");
                                 // Copied out, unlike a request's command, because payload is only
                                 // borrowed here and the frame must be able to outlive it.
                                 frame.payload = std::string(raw.value_or("null"));
                               }
                               return {};
                             }));
  return frame;
}

Result<SubscribeFrame, JsonReadError> read_subscribe_frame(std::string_view payload) {
  // The limit itself is allowed: 65,536 bytes are parsed, 65,537 are refused.
  if (payload.size() > kMostSubscribeFrameBytes) {
    return std::unexpected(JsonReadError(oversized_frame_message("subscription", payload.size(), kMostSubscribeFrameBytes)));
  }
  MORVEX_ASSIGN_OR_RETURN(const JsonContent content, json::parse_content(payload));
  SubscribeFrame frame;
  MORVEX_TRY(read_ipc_record(
      content, kSubscribeFrameFields, "SubscribeFrame", UnknownKeys::refused,
      [&](size_t field, const JsonContent* value) -> Result<void, JsonReadError> {
        if (value == nullptr) return {};
        if (field == 0) {
          MORVEX_ASSIGN_OR_RETURN(frame.id, json::read_u64(*value));
          return {};
        }
        // The nested record goes through the same reader, and its error is returned as this
        // callback's own, so a fault inside subscribe fails the whole frame.
        return read_ipc_record(*value, kSubscribeRequestFields, "SubscribeRequest", UnknownKeys::refused,
                               [&](size_t, const JsonContent* events) -> Result<void, JsonReadError> {
                                 if (events == nullptr) return {};
                                 MORVEX_ASSIGN_OR_RETURN(frame.subscribe.events, json::read_string_sequence(*events));
                                 return {};
                               });
      }));
  return frame;
}

bool frame_is_subscribe(std::string_view payload) {
  auto content = json::parse_sifted(payload, json::Sieve{kSubscribeSniffNames, kSubscribeSniffFields.size()});
  // This is a yes-or-no question, so text that does not parse is simply not a subscription; the
  // parse error is dropped.
  if (!content) return false;
  bool present = false;
  // The sniff's one field is optional in object form and required in array form.
  const bool object_form = content->kind == JsonContent::Kind::map;
  // Marked optional so that an object without subscribe is read through normally and leaves
  // present false.
  constexpr std::array<FieldSpec, 1> kObjectSniff = {{{"subscribe", false}}};
  auto read = read_ipc_record(*content, object_form ? std::span<const FieldSpec>(kObjectSniff)
                                                    : std::span<const FieldSpec>(kSubscribeSniffFields),
                              "Sniff", UnknownKeys::skipped,
                              [&](size_t, const JsonContent* value) -> Result<void, JsonReadError> {
                                present = value != nullptr && !value->is_null();
                                return {};
                              });
  // Both parts are needed, since the callback may have set present before the record as a whole
  // was refused.
  return read.has_value() && present;
}

std::string version_notification(uint64_t counter) {
  // Built by hand without escaping, as the one variable part is a decimal number.
  return "{\"notify\":{\"event\":\"version\",\"version\":" + std::to_string(counter) + "}}";
}

}  // namespace morvex::executor::ipc
