// The hub client's own asynchronous HTTP runtime: one worker thread drives a
// libcurl multi handle, which holds the pool of idle connections, runs every
// transfer in flight and enforces the time-outs. Callers block: `get` hands
// a request to the worker and waits until the exchange ends, while the
// worker feeds the answer's head and body chunks to the caller's receiver as
// they arrive (bodies are streamed, never collected here). `sleep_for` is the
// timer of the retry waits, cut short when the runtime stops.
//
// Every setting applies to every request: the user agent, the total and the
// connect time-out, TLS with peer and host verification at the configured
// floor, http and https only, and no redirect is followed (a 3xx answer is
// handed back like any other).
//
// Thread safety: `get` and `sleep_for` may be called from any number of
// threads at once; never from the receiver's callbacks, which run on the
// worker thread. Destroying the runtime ends the requests still in flight
// with a failure and joins the worker; no caller may be inside `get` then.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/duration.h"
#include "core/result.h"
#include "hub/client/client_config.h"
#include "hub/client/response_headers.h"

namespace morvex::hub::client {

// What a caller does with one answer. Both calls run on the worker thread
// while the caller is blocked in `get`, so they may touch the caller's state.
class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  // The final head. False ends the exchange before its body is read.
  virtual bool on_head(uint16_t status, ResponseHeaders headers) = 0;
  // One chunk exactly as it arrived. False ends the exchange.
  virtual bool on_body(std::span<const uint8_t> chunk) = 0;
};

// A failed exchange as the client's error mapping needs it.
struct HttpFailure {
  enum class Kind : uint8_t {
    timeout,   // the total or the connect time-out elapsed
    connect,   // no connection (refused, unresolved, TLS handshake or verification)
    transfer,  // sending the request or reading or decoding the answer broke off
    other,     // the request could not be built, or the runtime stopped
  };
  Kind kind = Kind::other;
  std::string text;
};

class HttpRuntime {
 public:
  // Starts the worker; the error text says why it could not.
  static Result<std::unique_ptr<HttpRuntime>, std::string> start(const ClientConfig& config);
  ~HttpRuntime();
  HttpRuntime(const HttpRuntime&) = delete;
  HttpRuntime& operator=(const HttpRuntime&) = delete;

  // One GET of `url` with `headers` ("Name: value") added; blocks until the
  // exchange ends. Success also when the receiver ended it.
  Result<void, HttpFailure> get(const std::string& url, const std::vector<std::string>& headers,
                                HttpReceiver& receiver);

  // Waits `delay`, or less when the runtime stops; false when it stopped.
  bool sleep_for(core::Duration delay);

 private:
  struct State;
  explicit HttpRuntime(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace morvex::hub::client
