// The hub client as the executor's hub commands and the clone use it: one
// client with its own HTTP runtime (a worker thread and a connection pool)
// for the length of one command, its request time-out taken from
// MORVEX_HUB_TIMEOUT_SECONDS when that holds a whole number of seconds, and
// the retry policy every object download borrows. The listing and info
// requests return the client's result unchanged; the clone's operations turn
// a ClientError into CloneError::Transport carrying its display text.
//
// Dropping the transport stops the runtime and joins its worker; no request
// may be in flight then. The operations are for synchronous callers and may
// run from several threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/date_time.h"
#include "core/duration.h"
#include "core/url.h"
#include "hub/client/client.h"
#include "hub/client/retry_policy.h"
#include "hub/hub_transport.h"

namespace morvex::hub {

inline constexpr const char* kHubTimeoutVariable = "MORVEX_HUB_TIMEOUT_SECONDS";

// The variable's value as a time-out: an optional `+` and decimal digits,
// nothing else, at most the largest u64; none otherwise (the default stays).
// 0 is a time-out of 0, under which every request fails at once.
std::optional<core::Duration> parse_hub_timeout(std::string_view value);

class ClientTransport final : public HubTransport {
 public:
  // Transport "..." when the client or its runtime cannot be built.
  static Result<std::unique_ptr<ClientTransport>, CloneError> create(core::Url url);

  const client::Client& client() const { return client_; }
  const client::RetryPolicy& retry_policy() const { return policy_; }

  Result<protocol::DatasetCard, client::ClientError> get_dataset(const protocol::DatasetName& dataset) const;
  Result<protocol::PaginationEnvelope, client::ClientError> list_datasets(const client::DatasetFilter& filter,
                                                                         client::PageRequest page) const;
  Result<protocol::InfoResponse, client::ClientError> info() const;
  Result<protocol::YankedList, client::ClientError> yanked(std::optional<core::DateTime> since) const;
  Result<protocol::RefList, client::ClientError> list_refs(const protocol::DatasetName& dataset) const;

  Result<std::vector<uint8_t>, CloneError> get_object(const protocol::Hash& hash, uint64_t size_bytes) const override;
  Result<protocol::Hash, CloneError> resolve_ref(const protocol::DatasetName& dataset,
                                                 const protocol::name::BranchName& branch) const override;
  Result<protocol::Manifest, CloneError> get_manifest(const protocol::Hash& hash) const override;
  Result<protocol::name::BranchName, CloneError> default_branch(const protocol::DatasetName& dataset) const override;
  std::string hub_url() const override;

 private:
  ClientTransport(client::Client client, core::Url url) : client_(std::move(client)), url_(std::move(url)) {}

  client::Client client_;
  core::Url url_;
  client::RetryPolicy policy_;  // 250 ms doubling to 30 s, 5 attempts, jittered
};

}  // namespace morvex::hub
