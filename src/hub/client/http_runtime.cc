// The worker thread over a libcurl multi handle.
//
// An exchange moves: submitted (in `pending`, owned by the caller's stack
// frame) -> running (its easy handle added to the multi handle) -> done
// (result set, caller woken). The caller's frame outlives the exchange
// because the caller waits for `done` before it returns.
#include "hub/client/http_runtime.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace morvex::hub::client {

namespace {

// libcurl's global set-up runs once per process, and its result is kept here so that each later
// start() reports the same failure instead of trying again.
std::once_flag curl_global_once;
CURLcode curl_global_result = CURLE_OK;

// libcurl takes its time-outs as long, which has 32 bits on some platforms; there a longer wait is
// held at 2147483647 ms, about 24.8 days, instead of wrapping to a negative number.
long clamp_millis(core::Duration d) {
  const uint64_t ms = d.as_millis_saturating();
  return ms > static_cast<uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(ms);
}

// These libcurl constants set the lowest version accepted, not the only one. A value outside the
// enum falls back to the strictest floor.
long curl_tls_floor(TlsVersion version) {
  switch (version) {
    case TlsVersion::tls1_0: return CURL_SSLVERSION_TLSv1_0;
    case TlsVersion::tls1_1: return CURL_SSLVERSION_TLSv1_1;
    case TlsVersion::tls1_2: return CURL_SSLVERSION_TLSv1_2;
    case TlsVersion::tls1_3: return CURL_SSLVERSION_TLSv1_3;
  }
  return CURL_SSLVERSION_TLSv1_3;
}

// Sorts libcurl's codes by the stage that failed: no connection or TLS session came about
// (connect), or an exchange broke off under way (transfer). CURLE_OPERATION_TIMEDOUT stands for
// both the connect and the total time-out, so the two cannot be told apart afterwards. Unlisted
// codes become `other`.
HttpFailure::Kind failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::Kind::timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return HttpFailure::Kind::connect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_READ_ERROR:
      return HttpFailure::Kind::transfer;
    default:
      return HttpFailure::Kind::other;
  }
}

}  // namespace

struct HttpRuntime::State {
  // One request, living in the stack frame of get(). The worker and libcurl hold plain pointers to
  // it, so it must not move or go away before `result` is set. Apart from `result`, its fields
  // belong to the worker once it is queued, and are used without the lock.
  struct Exchange {
    const std::string* url = nullptr;
    const std::vector<std::string>* headers = nullptr;
    HttpReceiver* receiver = nullptr;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    ResponseHeaders head;
    bool head_delivered = false;
    bool stopped_by_receiver = false;
    char error_text[CURL_ERROR_SIZE] = {};
    std::optional<Result<void, HttpFailure>> result;  // set once, under `mutex`
  };

  ClientConfig config;
  CURLM* multi = nullptr;
  std::mutex mutex;  // guards pending, stopping, every exchange's result
  std::condition_variable changed;
  std::deque<Exchange*> pending;
  bool stopping = false;
  std::thread worker;

  // Runs after the worker has been joined, or when it was never started; cleaning up the multi
  // handle while run() still used it would break the worker.
  ~State() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  // Called by libcurl on the worker thread with one header line at a time, not null-terminated.
  // Lines gather in `head` until the blank line that ends it, and then the receiver gets the whole
  // head at once.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      // A new head (after an interim 1xx one) starts over.
      ex->head = ResponseHeaders();
      return length;
    }
    if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &status);
      // An interim head is not passed on; the status line of the next head clears what it
      // gathered.
      if (status >= 100 && status < 200) return length;  // interim head
      ex->head_delivered = true;
      if (!ex->receiver->on_head(static_cast<uint16_t>(status), std::move(ex->head))) {
        ex->stopped_by_receiver = true;
        // Any count other than the length given makes libcurl abort the transfer; a header line is
        // never empty, so 0 always differs.
        return 0;
      }
      return length;
    }
    // Splits at the first colon only, so a value may hold more of them. "Retry-After: 30\r\n"
    // becomes the name "Retry-After" and the value "30". A line without a colon is skipped, not
    // treated as an error.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t')) {
      value.remove_suffix(1);
    }
    ex->head.add(std::string(line.substr(0, colon)), std::string(value));
    return length;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t length = size * count;
    if (!ex->receiver->on_body(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), length))) {
      ex->stopped_by_receiver = true;
      // Returning 0 would not do here: for an empty chunk it equals the length and would count as
      // success.
      return CURL_WRITEFUNC_ERROR;
    }
    return length;
  }

  // Builds the easy handle of `ex`; false when libcurl refuses a setting.
  bool prepare(Exchange& ex) {
    // A handle made here stays in `ex` even when a later step fails; the caller, run(), then calls
    // release().
    ex.easy = curl_easy_init();
    if (ex.easy == nullptr) return false;
    for (const auto& h : *ex.headers) ex.header_list = curl_slist_append(ex.header_list, h.c_str());
    CURL* e = ex.easy;
    // Once one setting is refused, `ok` stays false and the remaining calls are skipped, so a
    // request never starts with part of its settings, such as the certificate checks, missing.
    bool ok = curl_easy_setopt(e, CURLOPT_URL, ex.url->c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    // Keeps libcurl from using signals for time-outs, which do not work with several threads in
    // the process.
    ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_USERAGENT, config.user_agent.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, clamp_millis(config.timeout)) == CURLE_OK;
    // libcurl reads a connect time-out of 0 as its own default of 300 seconds, so a configured 0
    // is raised to 1 ms.
    ok = ok && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                                std::max(1L, clamp_millis(config.connect_timeout))) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSLVERSION, curl_tls_floor(config.min_tls_version)) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    // The value 2 demands that the certificate names the host of the URL.
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // Loopback addresses never go through a proxy from the environment.
    ok = ok && curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1") == CURLE_OK;
    // A proxy's CONNECT answer is no answer of the hub's.
    ok = ok && curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    // libcurl keeps the pointer and does not copy the list, which is why the list is freed only in
    // release(), after the handle.
    ok = ok && curl_easy_setopt(e, CURLOPT_HTTPHEADER, ex.header_list) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &State::on_header) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &State::on_body) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_ERRORBUFFER, ex.error_text) == CURLE_OK;
    // Lets run() find the exchange again from the easy handle of a finished transfer.
    ok = ok && curl_easy_setopt(e, CURLOPT_PRIVATE, &ex) == CURLE_OK;
    return ok && curl_multi_add_handle(multi, e) == CURLM_OK;
  }

  // The easy handle must already be out of the multi handle. Pointers are reset, so a second call,
  // or one for an exchange that was never prepared, does nothing.
  static void release(Exchange& ex) {
    if (ex.easy != nullptr) curl_easy_cleanup(ex.easy);
    if (ex.header_list != nullptr) curl_slist_free_all(ex.header_list);
    ex.easy = nullptr;
    ex.header_list = nullptr;
  }

  // Must be the last use of `ex`: once the lock is released the waiting caller may return, and the
  // exchange goes with its frame. All waiters are woken because callers and sleepers share one
  // condition variable, and each checks its own condition.
  void finish(Exchange& ex, Result<void, HttpFailure> result) {
    std::lock_guard lock(mutex);
    ex.result = std::move(result);
    changed.notify_all();
  }

  Result<void, HttpFailure> outcome(Exchange& ex, CURLcode code) const {
    // A receiver that stopped the transfer makes libcurl report an error, yet the exchange counts
    // as successful: the receiver ended it on purpose and knows why.
    if (code == CURLE_OK || ex.stopped_by_receiver) return {};
    std::string text = ex.error_text[0] != '\0' ? std::string(ex.error_text) : std::string(curl_easy_strerror(code));
    return std::unexpected(HttpFailure{failure_kind(code), std::move(text)});
  }

  // The worker's loop and the only place that drives the multi handle. Each round takes over the
  // new exchanges, lets libcurl move every transfer forward, hands out finished results and then
  // waits for activity.
  void run() {
    std::vector<Exchange*> running;
    for (;;) {
      std::deque<Exchange*> fresh;
      bool stop;
      {
        std::lock_guard lock(mutex);
        // Takes the whole queue in one step, so the lock is not held while libcurl runs and calls
        // the receivers.
        fresh.swap(pending);
        stop = stopping;
      }
      if (stop) {
        // Exchanges still queued are ended along with the running ones, since their callers would
        // otherwise wait forever. They have no easy handle yet, hence the null check below.
        for (Exchange* ex : fresh) running.push_back(ex);
        for (Exchange* ex : running) {
          if (ex->easy != nullptr) curl_multi_remove_handle(multi, ex->easy);
          release(*ex);
          finish(*ex, std::unexpected(HttpFailure{HttpFailure::Kind::other, "hub transport shut down"}));
        }
        return;
      }
      for (Exchange* ex : fresh) {
        if (!prepare(*ex)) {
          if (ex->easy != nullptr) curl_multi_remove_handle(multi, ex->easy);
          release(*ex);
          finish(*ex, std::unexpected(HttpFailure{HttpFailure::Kind::other, "HTTP request setup failed"}));
          continue;
        }
        running.push_back(ex);
      }
      int still_running = 0;
      curl_multi_perform(multi, &still_running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Exchange* ex = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&ex));
        // Copied first, because the message is no longer valid once its handle is removed from the
        // multi handle.
        const CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi, ex->easy);
        // Taken before release(), and finish() comes last, after `running` has dropped the pointer
        // that is about to dangle.
        auto result = outcome(*ex, code);
        release(*ex);
        running.erase(std::find(running.begin(), running.end(), ex));
        finish(*ex, std::move(result));
      }
      // Waits for socket activity or a curl_multi_wakeup, at most one second. A wakeup sent before
      // the wait begins is not lost: it makes the next poll return at once.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

HttpRuntime::HttpRuntime(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<HttpRuntime>, std::string> HttpRuntime::start(const ClientConfig& config) {
  std::call_once(curl_global_once, [] { curl_global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (curl_global_result != CURLE_OK) {
    return std::unexpected(std::string("libcurl initialisation failed: ") + curl_easy_strerror(curl_global_result));
  }
  // A header value ends at a line break: one inside would start a header
  // (or a request) of its own.
  for (char c : config.user_agent) {
    // Without the cast, a byte such as 0xC3 would be negative where char is signed and would be
    // refused as a control character. Tab is let through.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
      return std::unexpected(std::string("user agent is no valid header value"));
    }
  }
  auto state = std::make_unique<State>();
  state->config = config;
  state->multi = curl_multi_init();
  if (state->multi == nullptr) return std::unexpected(std::string("libcurl multi handle could not be created"));
  // A configured 0 is raised to 1, so there is room for at least one idle connection.
  curl_multi_setopt(state->multi, CURLMOPT_MAXCONNECTS, static_cast<long>(std::max<size_t>(1, config.pool_max_idle_per_host)));
  // The worker keeps this pointer while the unique_ptr moves into the HttpRuntime; the State
  // itself stays at its place on the heap.
  State* raw = state.get();
  try {
    state->worker = std::thread([raw] { raw->run(); });
  } catch (const std::system_error& failure) {
    return std::unexpected(std::string(failure.code().message()));
  }
  return std::unique_ptr<HttpRuntime>(new HttpRuntime(std::move(state)));
}

// Setting the flag under the lock means a sleeper cannot miss it between its check and its wait.
// The worker is joined in the body, before the members, and with them the multi handle, are
// destroyed.
HttpRuntime::~HttpRuntime() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
  }
  curl_multi_wakeup(state_->multi);
  state_->worker.join();
}

// Queues an exchange for the worker and blocks until its result is set. The receiver is called on
// the worker thread, but never after this returns, so it may live in the caller's frame; a slow
// receiver holds up every other transfer of this runtime.
Result<void, HttpFailure> HttpRuntime::get(const std::string& url, const std::vector<std::string>& headers,
                                           HttpReceiver& receiver) {
  // libcurl reads a time-out of 0 as "no limit"; ours means none is allowed.
  if (state_->config.timeout.is_zero()) {
    return std::unexpected(HttpFailure{HttpFailure::Kind::timeout, "request time-out is 0"});
  }
  State::Exchange exchange;
  exchange.url = &url;
  exchange.headers = &headers;
  exchange.receiver = &receiver;
  {
    std::unique_lock lock(state_->mutex);
    // Checked under the same lock as the push: the worker drains the queue once after `stopping`
    // is set, and a later entry would never be answered.
    if (state_->stopping) return std::unexpected(HttpFailure{HttpFailure::Kind::other, "hub transport shut down"});
    state_->pending.push_back(&exchange);
  }
  curl_multi_wakeup(state_->multi);
  std::unique_lock lock(state_->mutex);
  // The condition is tested before the first wait, so a result set before the lock was taken again
  // is seen at once. Wake-ups meant for other exchanges go back to waiting.
  state_->changed.wait(lock, [&] { return exchange.result.has_value(); });
  return std::move(*exchange.result);
}

bool HttpRuntime::sleep_for(core::Duration delay) {
  // A wait beyond a year is as good as forever and keeps the deadline sum
  // within the clock's range.
  const auto wait = std::min<std::chrono::nanoseconds>(delay.to_chrono(), std::chrono::hours(24 * 365));
  std::unique_lock lock(state_->mutex);
  // wait_for gives the state of the condition, so a full wait returns true and a stop cuts the
  // wait short with false. A zero delay only reports whether the runtime is still up.
  return !state_->changed.wait_for(lock, wait, [this] { return state_->stopping; });
}

}  // namespace morvex::hub::client
