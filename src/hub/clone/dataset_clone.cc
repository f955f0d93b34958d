// The clone's course from branch choice to recorded origin (see
// dataset_clone.h).
#include "hub/clone/dataset_clone.h"

#include <chrono>

#include "hub/clone/bundle_import.h"
#include "hub/clone/remote_tracking_ref.h"
#include "hub/engine_compatibility.h"

namespace morvex::hub::clone {

Result<CloneOutcome, CloneError> clone_dataset(const HubTransport& transport, const CloneRequest& request,
                                               const CloneProgressCallback& progress) {
  // A branch named in the request costs no hub call. It is wrapped in a Result so that both arms
  // of the conditional have one type.
  auto branch = request.branch ? Result<protocol::name::BranchName, CloneError>(*request.branch)
                               : transport.default_branch(request.dataset);
  if (!branch) return std::unexpected(std::move(branch.error()));
  auto manifest_hash = transport.resolve_ref(request.dataset, *branch);
  if (!manifest_hash) return std::unexpected(std::move(manifest_hash.error()));
  // The report gets copies, as both values are needed again below. `progress` must hold a
  // callable: calling an empty std::function throws.
  progress(Resolved{*branch, *manifest_hash});

  auto manifest = transport.get_manifest(*manifest_hash);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // Checked before any object is fetched, so an engine that cannot read the dataset downloads none
  // of it.
  if (auto compatible = check_engine_compatibility(*manifest); !compatible) {
    return std::unexpected(std::move(compatible.error()));
  }
  progress(ManifestFetched{manifest->object_count, manifest->total_size_bytes});

  // Counted from the list itself, while the ManifestFetched report gives the manifest's stated
  // count.
  const uint64_t object_count = manifest->objects.size();
  FetchedObjects fetched;
  fetched.reserve(manifest->objects.size());
  uint64_t index = 0;
  for (const auto& object : manifest->objects) {
    auto body = transport.get_object(object.hash, object.size_bytes);
    if (!body) return std::unexpected(std::move(body.error()));
    // The size is read before the next statement moves the body away.
    progress(ObjectFetched{++index, object_count, body->size()});
    // Two entries with the same hash are fetched and reported twice but share one place in the
    // map.
    fetched.insert_or_assign(object.hash, std::move(*body));
  }
  progress(Importing{});

  if (auto imported = import_bundle(request.dest, *manifest, fetched); !imported) {
    return std::unexpected(CloneError::reconstitution(std::move(imported.error())));
  }
  // The database is on disk now, so the bodies are released before the origin is written.
  fetched.clear();
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const auto ref = RemoteTrackingRef::for_clone(transport.hub_url(), request.dataset.to_string(), branch->to_string(),
                                                *manifest, *manifest_hash, now);
  // The ref is written under the finished database, so it must follow the import. An
  // origin-recording error therefore means that the database is already in place at `dest`.
  if (auto written = write_remote_tracking_ref(request.dest, ref); !written) {
    return std::unexpected(CloneError::origin_recording(std::move(written.error())));
  }
  progress(Done{});
  return CloneOutcome{std::move(*branch), std::move(*manifest_hash), object_count, manifest->total_size_bytes};
}

}  // namespace morvex::hub::clone
