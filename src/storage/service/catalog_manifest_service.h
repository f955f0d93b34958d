// The manifest service in its branch catalog role (`manifest/branch-catalog`:
// every branch and its state) and its pending-releases role
// (`manifest/pending-releases`: table identities whose release is owed).
// Both are loaded and replaced whole; no sequence number is compared here,
// the producers of the values own them.
//
// Each keeps only the backend handle and takes no lock; callers keep two
// replaces of one object from overlapping.
#pragma once

#include <optional>

#include "core/result.h"
#include "storage/backend/backend_handle.h"
#include "storage/format/branch_catalog_manifest.h"
#include "storage/format/pending_releases_manifest.h"
#include "storage/service/manifest_service_error.h"

namespace morvex::storage::service {

using format::branch_catalog_manifest::BranchCatalogManifest;
using format::pending_releases_manifest::PendingReleasesManifest;

template <>
class ManifestService<ManifestRole::BranchCatalog> {
 public:
  explicit ManifestService(backend::BackendHandle backend) : backend_(std::move(backend)) {}

  static constexpr ManifestRole role() { return ManifestRole::BranchCatalog; }

  // nullopt when no catalog object exists.
  Result<std::optional<BranchCatalogManifest>, ManifestServiceError> load_current() const;
  Result<ManifestWrite<BranchCatalogManifest>, ManifestServiceError> publish_replace(
      const BranchCatalogManifest& manifest) const;

 private:
  backend::BackendHandle backend_;
};

template <>
class ManifestService<ManifestRole::PendingReleases> {
 public:
  explicit ManifestService(backend::BackendHandle backend) : backend_(std::move(backend)) {}

  static constexpr ManifestRole role() { return ManifestRole::PendingReleases; }

  // nullopt when no pending-releases object exists.
  Result<std::optional<PendingReleasesManifest>, ManifestServiceError> load_current() const;
  Result<ManifestWrite<PendingReleasesManifest>, ManifestServiceError> publish_replace(
      const PendingReleasesManifest& manifest) const;

 private:
  backend::BackendHandle backend_;
};

using BranchCatalogManifestService = ManifestService<ManifestRole::BranchCatalog>;
using PendingReleasesManifestService = ManifestService<ManifestRole::PendingReleases>;

}  // namespace morvex::storage::service
