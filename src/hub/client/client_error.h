// The error of every hub client request: seventeen kinds in a fixed order,
// each with its fixed display text. The executor picks its own error code by
// kind and reads the hub's problem document (code, title, detail) from the
// status kinds; the clone keeps only the display text, so the texts are part
// of the system's outward behaviour.
//
// Kind and fields live in one shared block: a copy is a reference-count
// increment. Fields a kind does not use read as their neutral values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/date_time.h"
#include "core/duration.h"
#include "core/layer_error.h"
#include "hub/protocol/hash.h"
#include "hub/protocol/problem_details.h"
#include "hub/protocol/yanked_list.h"

namespace morvex::hub::client {

class ClientError {
 public:
  enum class Kind : uint8_t {
    network,
    timeout,
    invalid_url,
    bad_request,
    not_found,
    ref_yanked,
    range_not_satisfiable,
    payload_too_large,
    unsupported_media_type,
    rate_limited,
    method_not_allowed,
    service_unavailable,
    server_error,
    integrity_mismatch,
    protocol_violation,
    deserialize,
    sink_write,
  };

  // `source`: the HTTP client's error text.
  static ClientError network(bool retryable, std::string source);
  // `timeout`: the client's configured request timeout, not the time waited.
  static ClientError timeout(core::Duration timeout);
  static ClientError invalid_url(std::string text);
  // The kinds of one error status, each keeping the hub's problem document.
  static ClientError bad_request(protocol::ProblemDetails problem);
  static ClientError not_found(protocol::ProblemDetails problem);
  static ClientError ref_yanked(core::DateTime yanked_at, protocol::YankReason reason, protocol::ProblemDetails problem);
  static ClientError range_not_satisfiable(uint64_t total_size, protocol::ProblemDetails problem);
  static ClientError payload_too_large(protocol::ProblemDetails problem);
  static ClientError unsupported_media_type(protocol::ProblemDetails problem);
  static ClientError rate_limited(core::Duration retry_after, protocol::ProblemDetails problem);
  static ClientError method_not_allowed(protocol::ProblemDetails problem);
  static ClientError service_unavailable(uint16_t status, std::optional<core::Duration> retry_after,
                                         protocol::ProblemDetails problem);
  static ClientError server_error(uint16_t status, protocol::ProblemDetails problem);
  static ClientError integrity_mismatch(protocol::Hash expected, protocol::Hash actual);
  static ClientError protocol_violation(std::string text);
  // `body_excerpt` is carried for diagnosis, never shown.
  static ClientError deserialize(std::string body_excerpt, std::string source);
  static ClientError sink_write(std::string io_error);

  Kind kind() const { return shared_.kind(); }
  bool retryable() const { return shared_.payload().retryable; }
  // Network, InvalidUrl, ProtocolViolation, Deserialize, SinkWrite: their text.
  const std::string& text() const { return shared_.payload().text; }
  // Timeout: the configured timeout.
  core::Duration timeout_value() const { return shared_.payload().duration; }
  // RateLimited: always; ServiceUnavailable: as the answer gave it.
  std::optional<core::Duration> retry_after() const;
  // The status kinds' problem document; null for the others.
  const protocol::ProblemDetails* problem() const;
  const core::DateTime& yanked_at() const { return shared_.payload().yanked_at; }
  protocol::YankReason yank_reason() const { return shared_.payload().reason; }
  uint64_t total_size() const { return shared_.payload().total_size; }
  // ServiceUnavailable, ServerError: the HTTP status.
  uint16_t status() const { return shared_.payload().status; }
  const protocol::Hash& expected() const { return shared_.payload().expected; }
  const protocol::Hash& actual() const { return shared_.payload().actual; }
  const std::string& body_excerpt() const { return shared_.payload().body_excerpt; }

  std::string to_string() const;
  bool operator==(const ClientError&) const = default;

 private:
  struct Payload {
    bool retryable = false;
    std::string text;
    core::Duration duration;
    std::optional<core::Duration> retry_after;
    std::optional<protocol::ProblemDetails> problem;
    core::DateTime yanked_at;
    protocol::YankReason reason = protocol::YankReason::other;
    uint64_t total_size = 0;
    uint16_t status = 0;
    protocol::Hash expected;
    protocol::Hash actual;
    std::string body_excerpt;
    bool operator==(const Payload&) const = default;
  };
  using Shared = core::SharedErrorPayload<Kind, Payload>;

  explicit ClientError(Shared shared) : shared_(std::move(shared)) {}
  // A status kind whose only field is the problem document.
  static ClientError with_problem(Kind kind, protocol::ProblemDetails problem);
  template <class Fill>
  static ClientError make(Kind kind, Fill&& fill) {
    return ClientError(Shared::filled(kind, std::forward<Fill>(fill)));
  }

  Shared shared_;
};

// The snake_case name of a kind ("rate_limited").
std::string_view name(ClientError::Kind kind);

}  // namespace morvex::hub::client
