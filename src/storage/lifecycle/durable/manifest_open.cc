// Loading or creating the database manifest at a durable open.
#include "storage/lifecycle/durable/manifest_open.h"

#include <array>
#include <utility>

#include "storage/layout.h"
#include "storage/lifecycle/durable/manifest_error.h"
#include "storage/lifecycle/durable/shell.h"
#include "storage/service/wal_segment.h"

namespace morvex::storage::lifecycle::durable {

namespace {

// The families whose objects only a database that has a manifest writes. The
// writer lock, temporary objects and the other manifests do not count: an
// open that died before its first manifest may leave those behind.
constexpr std::array kProbedFamilies = {ObjectFamily::Wal, ObjectFamily::Meta, ObjectFamily::Tables,
                                        ObjectFamily::Snapshots, ObjectFamily::Quarantine};

// Returns true at the first family that lists an object, so false means that all five listings
// succeeded and were empty. A failed listing is returned as an error and not as false, because the
// caller takes false as leave to create a first manifest.
LifecycleResult<bool> any_durable_object(const backend::Backend& backend) {
  for (const ObjectFamily family : kProbedFamilies) {
    auto prefix = object_prefix({family_word(family)});
    if (!prefix) return std::unexpected(layout_error(std::move(prefix).error()));
    auto listed = backend.list_prefix(*prefix);
    if (!listed) {
      return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::Backend, "backend failed",
                                                              std::move(listed).error()));
    }
    if (!listed->empty()) return true;
  }
  return false;
}

// Recognises a create that lost to an existing manifest. Both the Publish kind and a
// PreconditionFailed source are needed; an outcome such as VisibilityUnknown gives false, so the
// caller reports it instead of loading again.
bool create_precondition_failed(const service::ManifestServiceError& error) {
  if (error.kind() != service::ManifestServiceError::Kind::Publish) return false;
  const auto* publish = error.source_as<backend::PublishError>();
  return publish != nullptr && publish->kind() == backend::PublishFailureKind::PreconditionFailed;
}

}  // namespace

LifecycleResult<LoadedDatabaseManifest> load_or_create_manifest(const service::DatabaseManifestService& manifests,
                                                                const LifecycleDurableLocalOpenRequest& request,
                                                                const backend::BackendHandle& backend) {
  auto current = manifests.load_current();
  if (!current) return std::unexpected(manifest_error(std::move(current).error()));
  // The outer result says whether the load worked and the inner optional whether a manifest
  // exists, hence the two dereferences.
  if (current->has_value()) return LoadedDatabaseManifest{std::move(**current), true};

  // Listing happens only after a load found no manifest, so opening an existing database skips it.
  MORVEX_ASSIGN_OR_RETURN(const bool occupied, any_durable_object(backend));
  if (occupied) {
    // Another opener may have published the manifest since the first look.
    auto again = manifests.load_current();
    if (!again) return std::unexpected(manifest_error(std::move(again).error()));
    if (again->has_value()) return LoadedDatabaseManifest{std::move(**again), true};
    auto name = ObjectLayout::database_manifest();
    if (!name) return std::unexpected(layout_error(std::move(name).error()));
    // Refusing here keeps a fresh manifest from being written over a directory that already holds
    // data. The Missing error built from the object name becomes the source of the corruption
    // error.
    return std::unexpected(LifecycleError::recovery_corruption_with(
        "database manifest is missing while durable objects exist",
        service::ManifestServiceError::missing(service::ManifestRole::Database, *name)));
  }

  // Nothing was listed, yet another opener can still publish between the listing and this call, so
  // a failed create is examined below before it is reported.
  auto created = manifests.create_initial(request.database_id, request.plan.codec_id.as_str());
  if (created) return LoadedDatabaseManifest{std::move(created->manifest), false};
  // Only a failed precondition leads on to another load; every other create failure ends the open.
  if (!create_precondition_failed(created.error())) return std::unexpected(manifest_error(std::move(created).error()));
  // The failed precondition means a manifest should be there by now, so its absence is an error
  // here, unlike in the first load. The result counts as loaded because this open did not write
  // it.
  auto raced = manifests.load_required();
  if (!raced) return std::unexpected(manifest_error(std::move(raced).error()));
  return LoadedDatabaseManifest{std::move(*raced), true};
}

// The id is compared first, so a manifest that differs in both id and codec is reported for its
// id. Both mismatches come back as an invalid open plan, not as corruption.
LifecycleResult<void> validate_manifest_identity(const service::DatabaseManifest& manifest,
                                                 const LifecycleDurableLocalOpenRequest& request) {
  if (manifest.database_id != request.database_id) {
    return std::unexpected(
        LifecycleError::invalid_open_plan("database manifest id does not match durable open request"));
  }
  if (manifest.codec_id != request.plan.codec_id.as_str()) {
    return std::unexpected(
        LifecycleError::invalid_open_plan("database manifest codec does not match durable open request"));
  }
  return {};
}

LifecycleResult<bool> checkpoint_attested_wal_chain_missing(bool loaded, bool snapshot_id_present,
                                                            const backend::BackendHandle& backend) {
  // A manifest created by this open, or one without a snapshot id, cannot promise a checkpoint
  // that needs the WAL.
  if (!loaded || !snapshot_id_present) return false;
  auto segments = service::list_segments(backend);
  if (!segments) return std::unexpected(wal_open_error(std::move(segments).error()));
  // Only the presence of segments is tested. With both flags true, no segments gives true and a
  // single segment gives false, whatever range of commits that segment covers.
  return segments->empty();
}

}  // namespace morvex::storage::lifecycle::durable
