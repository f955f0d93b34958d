// The manifest service in its table role: each branch's table manifest
// `tables/<branch-id>/manifest` (its levels and inherited layers), loaded,
// replaced whole and removed with the branch. A manifest is only ever
// accepted under the name of the branch it describes.
//
// Keeps only the backend handle and takes no lock; callers keep two replaces
// of one branch's manifest from overlapping.
#pragma once

#include <optional>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "storage/backend/backend_handle.h"
#include "storage/format/table_manifest.h"
#include "storage/service/manifest_service_error.h"

namespace morvex::storage::service {

using format::table_manifest::TableManifest;

// decode_table_manifest, then the decoded branch id must be `expected`
// (InvalidRecoveryFact "branch_id" otherwise).
Result<TableManifest, ManifestServiceError> decode_branch_table_manifest(const core::BranchId& expected,
                                                                         const ObjectName& name,
                                                                         format::ByteSpan bytes);

template <>
class ManifestService<ManifestRole::Table> {
 public:
  explicit ManifestService(backend::BackendHandle backend) : backend_(std::move(backend)) {}

  static constexpr ManifestRole role() { return ManifestRole::Table; }

  // nullopt when the branch has no table manifest.
  Result<std::optional<TableManifest>, ManifestServiceError> load_current(const core::BranchId& branch) const;
  // Every branch's manifest in ascending object-name order; table data
  // objects are skipped. A listed manifest gone when read is Missing.
  Result<std::vector<TableManifest>, ManifestServiceError> load_all_current() const;
  Result<ManifestWrite<TableManifest>, ManifestServiceError> publish_replace_manifest(
      const core::BranchId& branch, const TableManifest& manifest) const;
  // Any successful delete counts, an absent object included.
  Result<void, ManifestServiceError> remove_manifest(const core::BranchId& branch) const;

 private:
  backend::BackendHandle backend_;
};

using TableManifestService = ManifestService<ManifestRole::Table>;

}  // namespace morvex::storage::service
