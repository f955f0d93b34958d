// The download loop and its backoff wait.
#include "hub/client/object_download.h"

#include "core/structured_log.h"

namespace morvex::hub::client {

namespace {

// Sleeps the delay after failed request `attempt` (from 0), announcing it
// first; false when the runtime stopped during the wait.
bool backoff(const Client& client, const RetryPolicy& policy, const protocol::Hash& hash, const ClientError& error,
             uint64_t bytes_written, uint32_t attempt) {
  const core::Duration delay = policy.next_delay(attempt, retry_after_of(error));
  core::log_event(core::LogEvent{core::LogLevel::Warn,
                                 "morvexhub_client::download",
                                 "stream error; will Range-resume after backoff",
                                 {{"hash", hash.text()},
                                  {"bytes_written", std::to_string(bytes_written)},
                                  {"attempt", std::to_string(attempt + 1)},
                                  {"of", std::to_string(policy.max_attempts)},
                                  {"delay_ms", std::to_string(delay.as_millis_saturating())},
                                  {"error", error.to_string()}}});
  return client.sleep_for(delay);
}

}  // namespace

Result<uint64_t, ClientError> download_object(const Client& client, const RetryPolicy& policy,
                                              const protocol::Hash& hash, ObjectSink& sink) {
  uint64_t bytes_written = 0;
  const uint32_t limit = policy.attempt_limit();
  for (uint32_t attempt = 0;; ++attempt) {
    auto fetched = client.get_object(hash, sink, bytes_written);
    if (fetched) {
      if (auto finished = sink.finish(); !finished) return std::unexpected(ClientError::sink_write(finished.error()));
      return bytes_written;
    }
    ClientError error = std::move(fetched.error());
    // Under a time-out of 0 every request fails at once: another is futile.
    const bool futile = error.kind() == ClientError::Kind::timeout && client.timeout().is_zero();
    if (error.kind() == ClientError::Kind::sink_write || !is_retryable(error) || futile || attempt + 1 >= limit) {
      return std::unexpected(std::move(error));
    }
    if (!backoff(client, policy, hash, error, bytes_written, attempt)) return std::unexpected(std::move(error));
  }
}

}  // namespace morvex::hub::client
