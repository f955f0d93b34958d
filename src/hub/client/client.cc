// The hub client's requests over the HTTP runtime.
#include "hub/client/client.h"

#include "core/structured_log.h"
#include "hub/client/answer_bound.h"
#include "hub/client/endpoint_paths.h"
#include "hub/client/endpoint_url.h"
#include "hub/client/http_status.h"
#include "hub/client/status_check.h"

namespace morvex::hub::client {

namespace {

// Collects one answer: a 3xx ends it at the head, any other body is kept
// whole (the body of a 2xx is the record, that of an error its problem)
// unless it passes the bound, which ends it too.
class WholeAnswer final : public HttpReceiver {
 public:
  explicit WholeAnswer(uint64_t limit) : bound_(limit) {}

  bool on_head(uint16_t status, ResponseHeaders headers) override {
    status_ = status;
    headers_ = std::move(headers);
    // The redirect test comes first and short-circuits. A 302 announcing a huge Content-Length is
    // thus ended as a redirect and does not mark the bound as exceeded. The stored `headers_` must
    // be used, as the parameter has been moved from.
    return !is_redirect_status(status) && bound_.admits_head(headers_);
  }
  bool on_body(std::span<const uint8_t> chunk) override { return bound_.append(body_, chunk); }
  uint16_t status() const { return status_; }
  const ResponseHeaders& headers() const { return headers_; }
  std::vector<uint8_t>& body() { return body_; }
  const AnswerBound& bound() const { return bound_; }

 private:
  uint16_t status_ = 0;
  ResponseHeaders headers_;
  std::vector<uint8_t> body_;
  AnswerBound bound_;
};

// Streams a 2xx object body into the sink (which bounds it); keeps an error
// answer's body up to the bound.
class ObjectAnswer final : public HttpReceiver {
 public:
  // Sink and counter are held by reference, so both must outlive the transfer. The counter is the
  // caller's own variable, updated as the body arrives.
  ObjectAnswer(ObjectSink& sink, uint64_t& bytes_written, bool ranged, uint64_t limit)
      : sink_(sink), bytes_written_(bytes_written), ranged_(ranged), bound_(limit) {}

  bool on_head(uint16_t status, ResponseHeaders headers) override {
    status_ = status;
    headers_ = std::move(headers);
    if (is_redirect_status(status)) return false;
    // Only an error answer is held in memory, so only its announced length is measured against the
    // limit. An object larger than the limit can still be streamed.
    if (!is_success_status(status)) return bound_.admits_head(headers_);
    // Suppose 1000 bytes are already stored and the rest is requested, but the answer is 200
    // rather than 206. The body then starts at byte 0, and appending it would store the first 1000
    // bytes twice. The sink is emptied before the counter goes to 0, so a failed clear leaves the
    // count as it was.
    if (ranged_ && status != 206) {
      // The server ignored the range and sends the object from byte 0.
      if (auto cleared = sink_.clear(); !cleared) {
        sink_error_ = std::move(cleared.error());
        return false;
      }
      bytes_written_ = 0;
    }
    return true;
  }
  bool on_body(std::span<const uint8_t> chunk) override {
    // The status from the head decides where each chunk goes, which keeps the text of an error
    // answer out of the object's sink.
    if (!is_success_status(status_)) return bound_.append(error_body_, chunk);
    if (chunk.empty()) return true;
    if (auto appended = sink_.append(chunk); !appended) {
      sink_error_ = std::move(appended.error());
      return false;
    }
    // The count rises only after the sink has accepted the chunk, because a later call uses it as
    // the offset to resume from.
    bytes_written_ += chunk.size();
    return true;
  }

  uint16_t status() const { return status_; }
  const ResponseHeaders& headers() const { return headers_; }
  const std::vector<uint8_t>& error_body() const { return error_body_; }
  const std::optional<std::string>& sink_error() const { return sink_error_; }
  const AnswerBound& bound() const { return bound_; }

 private:
  ObjectSink& sink_;
  uint64_t& bytes_written_;
  bool ranged_;
  uint16_t status_ = 0;
  ResponseHeaders headers_;
  std::vector<uint8_t> error_body_;
  // Set only when the sink failed to clear or append, which tells a local failure apart from one
  // on the network.
  std::optional<std::string> sink_error_;
  AnswerBound bound_;
};

// The status check's debug event, then the error a refused answer maps to.
ClientError refused_answer(uint16_t status, const ResponseHeaders& headers, std::span<const uint8_t> body) {
  core::log_event(core::LogEvent{core::LogLevel::Debug, "morvexhub_client", "hub returned an error response",
                                 {{"status", status_text(status)}}});
  return classify_error(status, headers, body);
}

}  // namespace

Result<Client, ClientError> Client::create(core::Url base, ClientConfig config) {
  // The base address is checked before the runtime is started, so a refused address starts
  // nothing.
  MORVEX_TRY(check_base_url(base));
  auto http = HttpRuntime::start(config);
  if (!http) return std::unexpected(ClientError::invalid_url("HTTP client construction failed: " + http.error()));
  return Client(std::move(base), config.timeout, config.max_answer_bytes,
                std::shared_ptr<HttpRuntime>(std::move(*http)));
}

Result<core::Url, ClientError> Client::url(std::string_view path) const { return endpoint_url(base_, path); }

ClientError Client::transport_error(const HttpFailure& failure) const {
  switch (failure.kind) {
    // The error reports the client's configured timeout, not the time that actually passed.
    case HttpFailure::Kind::timeout: return ClientError::timeout(timeout_);
    case HttpFailure::Kind::connect:
    case HttpFailure::Kind::transfer: return ClientError::network(true, failure.text);
    case HttpFailure::Kind::other: break;
  }
  return ClientError::network(false, failure.text);
}

Result<std::vector<uint8_t>, ClientError> Client::fetch_body(const core::Url& url) const {
  WholeAnswer answer(max_answer_bytes_);
  auto sent = http_->get(url.to_string(), {}, answer);
  // The bound is examined before the transport result, because the receiver itself ended the
  // transfer. An oversized answer is then named as such, whatever `get` returned.
  if (answer.bound().exceeded()) return std::unexpected(answer_too_large(answer.bound().limit(), url.path()));
  if (!sent) return std::unexpected(transport_error(sent.error()));
  if (is_redirect_status(answer.status())) return std::unexpected(redirect_error(answer.status()));
  if (!is_success_status(answer.status())) {
    return std::unexpected(refused_answer(answer.status(), answer.headers(), answer.body()));
  }
  // `body()` returns a reference, so without the move the whole answer would be copied into the
  // result.
  return std::move(answer.body());
}

Result<protocol::InfoResponse, ClientError> Client::info() const {
  return fetch_record<protocol::InfoResponse>(kInfoPath);
}

Result<protocol::DatasetCard, ClientError> Client::get_dataset(const protocol::DatasetName& dataset) const {
  return fetch_record<protocol::DatasetCard>(dataset_path(dataset));
}

Result<protocol::PaginationEnvelope, ClientError> Client::list_datasets(const DatasetFilter& filter,
                                                                       PageRequest page) const {
  MORVEX_ASSIGN_OR_RETURN(core::Url target, url(kDatasetsPath));
  const auto pairs = build_dataset_list_query(filter, page, false);
  return fetch_record<protocol::PaginationEnvelope>(with_query_pairs(target, pairs));
}

Result<protocol::RefList, ClientError> Client::list_refs(const protocol::DatasetName& dataset) const {
  return fetch_record<protocol::RefList>(ref_list_path(dataset));
}

Result<protocol::YankedList, ClientError> Client::yanked(std::optional<core::DateTime> since) const {
  MORVEX_ASSIGN_OR_RETURN(core::Url target, yanked_url(base_, since));
  return fetch_record<protocol::YankedList>(target);
}

Result<protocol::Ref, ClientError> Client::resolve_ref(const protocol::DatasetName& dataset,
                                                       const protocol::name::BranchName& branch) const {
  return fetch_record<protocol::Ref>(ref_path(dataset, branch));
}

Result<FetchedManifest, ClientError> Client::get_manifest(const protocol::Hash& hash) const {
  MORVEX_ASSIGN_OR_RETURN(core::Url target, url(manifest_path(hash)));
  // The raw body is fetched instead of a decoded record, since the hash has to be computed over
  // the exact bytes received.
  MORVEX_ASSIGN_OR_RETURN(std::vector<uint8_t> body, fetch_body(target));
  return verify_manifest(hash, std::move(body));
}

// `bytes_written` is both input and output. On entry it must equal the number of bytes already in
// the sink, with 0 meaning a fresh download. After a failure it holds what was stored so far, so
// the same sink and counter can be passed again to continue.
Result<void, ClientError> Client::get_object(const protocol::Hash& hash, ObjectSink& sink,
                                             uint64_t& bytes_written) const {
  MORVEX_ASSIGN_OR_RETURN(core::Url target, url(object_path(hash)));
  const bool ranged = bytes_written > 0;
  std::vector<std::string> headers;
  // Byte positions start at 0, so a count of 4096 asks for "bytes=4096-", the first byte not yet
  // stored. A fresh download sends no Range header.
  if (ranged) headers.push_back("Range: bytes=" + std::to_string(bytes_written) + "-");
  ObjectAnswer answer(sink, bytes_written, ranged, max_answer_bytes_);
  auto sent = http_->get(target.to_string(), headers, answer);
  // Failures the receiver caused are checked first, so a full disk, for example, is reported as a
  // sink error and not as a network one.
  if (answer.sink_error()) return std::unexpected(ClientError::sink_write(*answer.sink_error()));
  if (answer.bound().exceeded()) return std::unexpected(answer_too_large(answer.bound().limit(), target.path()));
  if (!sent) return std::unexpected(transport_error(sent.error()));
  if (is_redirect_status(answer.status())) return std::unexpected(redirect_error(answer.status()));
  // A 206 counts as success just as a 200 does. For any other status outside the 2xx range the
  // body was collected apart from the object, and it is used here to classify the error.
  if (!is_success_status(answer.status())) {
    return std::unexpected(refused_answer(answer.status(), answer.headers(), answer.error_body()));
  }
  return {};
}

}  // namespace morvex::hub::client
