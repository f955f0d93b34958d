// The transport over the hub client.
#include "hub/client_transport.h"

#include "hub/client/endpoint_url.h"
#include "hub/client/object_download.h"

namespace morvex::hub {

namespace {

// Only the display text crosses over, so the clone's callers cannot branch on the kind of
// ClientError that caused the failure.
CloneError as_clone_error(const client::ClientError& error) { return CloneError::transport(error.to_string()); }

}  // namespace

std::optional<core::Duration> parse_hub_timeout(std::string_view value) {
  // "30" gives 30 seconds; "1.5", "30s" and "-1" give none, since the whole value must be a
  // decimal number.
  const auto seconds = client::parse_whole_decimal(value);
  if (!seconds) return std::nullopt;
  return core::Duration::from_secs(*seconds);
}

Result<std::unique_ptr<ClientTransport>, CloneError> ClientTransport::create(core::Url url) {
  client::ClientConfig config;
  // An unset variable and an unreadable value end the same way: `config.timeout` keeps its default
  // and no error is raised.
  if (const char* value = std::getenv(kHubTimeoutVariable)) {
    if (auto timeout = parse_hub_timeout(value)) config.timeout = *timeout;
  }
  // The client is built while `url` is still whole; it is moved into the transport only once that
  // has succeeded.
  auto built = client::Client::create(url, config);
  if (!built) return std::unexpected(as_clone_error(built.error()));
  // The constructor is private, which std::make_unique could not reach, hence the plain new.
  return std::unique_ptr<ClientTransport>(new ClientTransport(std::move(*built), std::move(url)));
}

Result<protocol::DatasetCard, client::ClientError> ClientTransport::get_dataset(
    const protocol::DatasetName& dataset) const {
  return client_.get_dataset(dataset);
}

Result<protocol::PaginationEnvelope, client::ClientError> ClientTransport::list_datasets(
    const client::DatasetFilter& filter, client::PageRequest page) const {
  return client_.list_datasets(filter, page);
}

Result<protocol::InfoResponse, client::ClientError> ClientTransport::info() const { return client_.info(); }

Result<protocol::YankedList, client::ClientError> ClientTransport::yanked(std::optional<core::DateTime> since) const {
  return client_.yanked(since);
}

Result<protocol::RefList, client::ClientError> ClientTransport::list_refs(const protocol::DatasetName& dataset) const {
  return client_.list_refs(dataset);
}

Result<std::vector<uint8_t>, CloneError> ClientTransport::get_object(const protocol::Hash& hash,
                                                                    uint64_t size_bytes) const {
  // The manifest's size goes to the sink alone. For a clone, check_objects later compares the
  // body's length and hash with the manifest.
  client::BufferSink sink(size_bytes);
  auto downloaded = client::download_object(client_, policy_, hash, sink);
  if (!downloaded) return std::unexpected(as_clone_error(downloaded.error()));
  return sink.take();
}

Result<protocol::Hash, CloneError> ClientTransport::resolve_ref(const protocol::DatasetName& dataset,
                                                                const protocol::name::BranchName& branch) const {
  auto ref = client_.resolve_ref(dataset, branch);
  if (!ref) return std::unexpected(as_clone_error(ref.error()));
  // Naming a member of a local does not move it implicitly on return, so the move is spelled out
  // to spare a copy.
  return std::move(ref->manifest_hash);
}

Result<protocol::Manifest, CloneError> ClientTransport::get_manifest(const protocol::Hash& hash) const {
  auto fetched = client_.get_manifest(hash);
  if (!fetched) return std::unexpected(as_clone_error(fetched.error()));
  return std::move(fetched->manifest);
}

Result<protocol::name::BranchName, CloneError> ClientTransport::default_branch(
    const protocol::DatasetName& dataset) const {
  // The same request as get_dataset above, but with its error turned into the clone's kind and
  // only the summary's branch kept.
  auto card = client_.get_dataset(dataset);
  if (!card) return std::unexpected(as_clone_error(card.error()));
  return std::move(card->summary.default_branch);
}

// clone_dataset records this text as the origin in the remote tracking ref, so a change of its
// form changes what new clones store.
std::string ClientTransport::hub_url() const { return client::hub_url_text(url_); }

}  // namespace morvex::hub
