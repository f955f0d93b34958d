// The JSON records that ride in IPC frames besides the hello: the request a
// client sends (written as WireRequestOwned, read by the owner as
// WireRequest), the correlated response envelope, the subscription frame,
// and the version notification. Raw-text fields (a request's command, a
// response's payload) keep the exact bytes of their value, so the command
// reaches the integer guard and the command reader untouched.
//
// Envelopes (request, response, sniff) skip unknown keys; the subscription
// records refuse them.
//
// The envelopes are read at their top level only (core/json/sifted_content.h):
// the raw-text fields and the members an envelope skips are never built.
//
// API:
//   read_wire_request(payload)            WireRequest or the reader's message (its command is
//                                         `payload` cut down to it, never a copy)
//   WireRequestOwned::to_text()           compact, keys in declaration order, absent ones left out
//   WireRequestOwned::text(id, deadline_ms, branch, space, command)   the same from the fields
//   read_wire_response_frame(payload)     WireResponseFrameRef
//   read_subscribe_frame(payload)         SubscribeFrame (with its SubscribeRequest); one longer
//                                         than kMostSubscribeFrameBytes (65,536) is refused unread
//   frame_is_subscribe(payload)           a non-null `subscribe` member (or one-element array)
//   version_notification(counter)         {"notify":{"event":"version","version":N}}
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_read_error.h"
#include "core/result.h"

namespace morvex::executor::ipc {

struct WireRequest {
  std::optional<uint64_t> id;
  std::optional<uint64_t> deadline_ms;
  std::optional<std::string> branch;
  std::optional<std::string> space;
  std::string command;  // the command's JSON text exactly as it stood in the frame
};

Result<WireRequest, core::json::JsonReadError> read_wire_request(std::string payload);

struct WireRequestOwned {
  std::optional<uint64_t> id;
  std::optional<uint64_t> deadline_ms;
  std::optional<std::string> branch;
  std::optional<std::string> space;
  std::string command;  // inserted byte for byte

  std::string to_text() const;
  // The same text from its fields, the command borrowed, not copied first.
  static std::string text(std::optional<uint64_t> id, std::optional<uint64_t> deadline_ms,
                          const std::optional<std::string>& branch, const std::optional<std::string>& space,
                          std::string_view command);
};

struct WireResponseFrameRef {
  std::optional<uint64_t> id;
  std::string payload;  // raw text
};

Result<WireResponseFrameRef, core::json::JsonReadError> read_wire_response_frame(std::string_view payload);

struct SubscribeRequest {
  std::vector<std::string> events;
};

struct SubscribeFrame {
  std::optional<uint64_t> id;
  SubscribeRequest subscribe;
};

// A subscription names a few events: read whole, a frame costs about a
// hundred times its length, so a longer one is refused before it is read.
inline constexpr size_t kMostSubscribeFrameBytes = 65536;

Result<SubscribeFrame, core::json::JsonReadError> read_subscribe_frame(std::string_view payload);
bool frame_is_subscribe(std::string_view payload);

std::string version_notification(uint64_t counter);

}  // namespace morvex::executor::ipc
