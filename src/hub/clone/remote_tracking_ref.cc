// Building the remote tracking ref and storing it as the database's
// remote-origin record.
#include "hub/clone/remote_tracking_ref.h"

#include <sys/stat.h>

namespace morvex::hub::clone {

// The strings and the hash are moved in, while the manifest is only read: its branch names and
// heads are copied, so the result does not depend on the manifest staying alive.
RemoteTrackingRef RemoteTrackingRef::for_clone(std::string hub_url, std::string dataset, std::string branch,
                                               const protocol::Manifest& manifest, protocol::Hash manifest_hash,
                                               FetchTime fetched_at) {
  // The initialisers match the struct's fields by position, and the first three are all strings,
  // so reordering those fields would still compile and store values under the wrong names. The
  // empty braces are the frontier, filled below.
  RemoteTrackingRef ref{std::move(hub_url), std::move(dataset), std::move(branch), std::move(manifest_hash), {},
                        fetched_at};
  ref.frontier.reserve(manifest.branches.size());
  for (const auto& entry : manifest.branches) {
    ref.frontier.push_back(FrontierEntry{entry.name.to_string(), entry.head_commit, std::nullopt});
  }
  return ref;
}

uint64_t fetched_at_micros(FetchTime fetched_at) {
  // The cast drops the fraction: 1,999 ns gives 1. A time 1,500 ns before the epoch gives -1,
  // which becomes 0, because converting it to unsigned would wrap to an enormous time.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(fetched_at.time_since_epoch()).count();
  return micros < 0 ? 0 : static_cast<uint64_t>(micros);
}

Result<std::unique_ptr<engine::api::Database>, RemoteRefError> open_database(const std::filesystem::path& path) {
  struct stat info {};
  // Examined before the open, because opening creates a database where there is none and a
  // mistyped path would otherwise gain one.
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(RemoteRefError::no_database(path.string()));
  auto database = engine::api::Database::open_local(path.string(), {});
  if (!database) return std::unexpected(RemoteRefError::database_operation(std::string(database.error().code())));
  // The path existed but held no database, so the one just opened is new and empty. It is closed
  // before the refusal, and the close's own result cannot change the answer.
  if ((*database)->created()) {
    (void)(*database)->close();
    return std::unexpected(RemoteRefError::no_database(path.string()));
  }
  return std::move(*database);
}

Result<void, RemoteRefError> write_remote_tracking_ref(const std::filesystem::path& path, const RemoteTrackingRef& ref) {
  auto database = open_database(path);
  if (!database) return std::unexpected(std::move(database.error()));
  engine::artifact::RemoteOrigin origin;
  origin.remote_url = ref.hub_url;
  origin.dataset = ref.dataset;
  origin.branch = ref.branch;
  origin.manifest_hash = ref.manifest_hash.text();
  origin.fetched_at_micros = fetched_at_micros(ref.fetched_at);
  origin.base_frontier.reserve(ref.frontier.size());
  for (const auto& entry : ref.frontier) {
    origin.base_frontier.push_back({entry.branch, entry.head_commit, entry.local_version});
  }
  // The result is kept and not returned at once, so that the close below runs after a failed store
  // too.
  auto stored = (*database)->set_remote_origin(origin);
  // Closed on every path, so the directory's writer lock is released before
  // the clone returns; a close that fails is an engine failure like the
  // store's and is reported, not taken for success.
  auto closed = (*database)->close();
  // The store's error is tested first, so it is the one reported when both steps failed.
  if (!stored) return std::unexpected(RemoteRefError::database_operation(std::string(stored.error().code())));
  if (!closed) return std::unexpected(RemoteRefError::database_operation(std::string(closed.error().code())));
  return {};
}

}  // namespace morvex::hub::clone
