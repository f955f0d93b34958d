// The database manifest at a durable open: whether the directory is new
// (create the first manifest) or already ours (load it), whether it belongs
// to this open, and whether a checkpoint the manifest promises can still be
// completed from the WAL. Runs during assembly with the writer lock held.
//
// Opening thread only.
#pragma once

#include "storage/backend/backend_handle.h"
#include "storage/lifecycle/durable/open_request.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/service/database_manifest_service.h"

namespace morvex::storage::lifecycle::durable {

struct LoadedDatabaseManifest {
  service::DatabaseManifest manifest;
  // False when this open created it.
  bool loaded = false;
};

// The current manifest (loaded true). Without one: a directory whose wal,
// meta, tables, snapshots or quarantine family holds any object is refused
// ("database manifest is missing while durable objects exist") unless a
// second load finds a manifest after all; an empty one gets a new manifest
// (loaded false), or, when a racing open created it first, that one.
LifecycleResult<LoadedDatabaseManifest> load_or_create_manifest(const service::DatabaseManifestService& manifests,
                                                                const LifecycleDurableLocalOpenRequest& request,
                                                                const backend::BackendHandle& backend);

// The manifest's identity, then its codec, against the request.
LifecycleResult<void> validate_manifest_identity(const service::DatabaseManifest& manifest,
                                                 const LifecycleDurableLocalOpenRequest& request);

// True when a loaded manifest attests a checkpoint but no WAL segment object
// exists; false without listing anything otherwise.
LifecycleResult<bool> checkpoint_attested_wal_chain_missing(bool loaded, bool snapshot_id_present,
                                                            const backend::BackendHandle& backend);

}  // namespace morvex::storage::lifecycle::durable
