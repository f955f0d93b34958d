// The hub client: one base URL, the request time-out it reports, and the
// shared HTTP runtime with its connection pool. Every request is one GET of
// an endpoint joined onto the base, one attempt (only the object download
// retries, by its own loop), and ends in its record or a ClientError: a
// transport failure becomes Timeout or Network, a redirect a protocol
// violation with its body unread, any other non-2xx status the error its
// problem document gives (with a debug event). Every answer but an object
// body is read whole up to the configured bound (64 MiB by default) and
// refused past it as a protocol violation naming bound and endpoint.
//
// Requests block the calling thread while the runtime's worker drives them;
// any number of threads may use one const Client at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/duration.h"
#include "core/url.h"
#include "hub/client/answer_decoding.h"
#include "hub/client/client_config.h"
#include "hub/client/client_error.h"
#include "hub/client/dataset_query.h"
#include "hub/client/http_runtime.h"
#include "hub/client/object_sink.h"
#include "hub/protocol/dataset_card.h"
#include "hub/protocol/info_response.h"
#include "hub/protocol/pagination_envelope.h"
#include "hub/protocol/ref.h"
#include "hub/protocol/yanked_list.h"

namespace morvex::hub::client {

class Client {
 public:
  // InvalidUrl for a scheme other than http and https, or when the HTTP
  // runtime cannot be built ("HTTP client construction failed: ...").
  static Result<Client, ClientError> create(core::Url base, ClientConfig config = {});

  const core::Url& base() const { return base_; }
  core::Duration timeout() const { return timeout_; }
  Result<core::Url, ClientError> url(std::string_view path) const;
  ClientError transport_error(const HttpFailure& failure) const;

  Result<protocol::InfoResponse, ClientError> info() const;
  Result<protocol::DatasetCard, ClientError> get_dataset(const protocol::DatasetName& dataset) const;
  Result<protocol::PaginationEnvelope, ClientError> list_datasets(const DatasetFilter& filter, PageRequest page) const;
  Result<protocol::RefList, ClientError> list_refs(const protocol::DatasetName& dataset) const;
  Result<protocol::YankedList, ClientError> yanked(std::optional<core::DateTime> since) const;
  Result<protocol::Ref, ClientError> resolve_ref(const protocol::DatasetName& dataset,
                                                 const protocol::name::BranchName& branch) const;
  // The body is hashed before it is read: IntegrityMismatch, never parsed,
  // when it does not hash to `hash`.
  Result<FetchedManifest, ClientError> get_manifest(const protocol::Hash& hash) const;

  // One object request streamed into `sink`. With `bytes_written` above 0 it
  // asks for the rest only ("Range: bytes=N-"); a server that answers such a
  // request with anything but 206 sends the whole object, so the sink is
  // emptied and `bytes_written` starts again from 0. `bytes_written` grows
  // by every chunk appended, also when the body breaks off.
  Result<void, ClientError> get_object(const protocol::Hash& hash, ObjectSink& sink, uint64_t& bytes_written) const;

  // A retry wait on the runtime's timer; false when the runtime stopped.
  bool sleep_for(core::Duration delay) const { return http_->sleep_for(delay); }

 private:
  Client(core::Url base, core::Duration timeout, uint64_t max_answer_bytes, std::shared_ptr<HttpRuntime> http)
      : base_(std::move(base)), timeout_(timeout), max_answer_bytes_(max_answer_bytes), http_(std::move(http)) {}

  // The whole body of a 2xx answer to GET `url`, at most the bound.
  Result<std::vector<uint8_t>, ClientError> fetch_body(const core::Url& url) const;
  template <class Record>
  Result<Record, ClientError> fetch_record(const core::Url& url) const {
    MORVEX_ASSIGN_OR_RETURN(std::vector<uint8_t> body, fetch_body(url));
    return decode_answer<Record>(body);
  }
  template <class Record>
  Result<Record, ClientError> fetch_record(std::string_view path) const {
    MORVEX_ASSIGN_OR_RETURN(core::Url target, url(path));
    return fetch_record<Record>(target);
  }

  core::Url base_;
  core::Duration timeout_;
  uint64_t max_answer_bytes_;
  std::shared_ptr<HttpRuntime> http_;
};

}  // namespace morvex::hub::client
