// Operations of the table manifest service.
#include "storage/service/table_manifest_service.h"

#include <algorithm>

#include "storage/layout.h"
#include "storage/service/manifest_object_io.h"

namespace morvex::storage::service {

namespace {

// Loads, replaces and removes the table manifest of a branch through the backend handle. The
// single-branch operations first turn the branch id into an object name; the full load goes the
// other way, listing the table family and taking each branch id out of the manifest's name. Loads
// and replaces share one decode helper, which compares the branch id inside the bytes with the one
// the name stands for. Errors carry the table role, so they can be told apart from those of other
// manifest roles.
constexpr ManifestRole kTableManifestRole = ManifestRole::Table;

Result<ObjectName, ManifestServiceError> manifest_name(const core::BranchId& branch) {
  auto name = ObjectLayout::branch_table_manifest(core::to_string(branch));
  if (!name) return std::unexpected(ManifestServiceError::layout(kTableManifestRole, std::move(name).error()));
  return std::move(*name);
}

}  // namespace

Result<TableManifest, ManifestServiceError> decode_branch_table_manifest(const core::BranchId& expected,
                                                                         const ObjectName& name,
                                                                         format::ByteSpan bytes) {
  auto manifest = format::table_manifest::decode_table_manifest(bytes);
  if (!manifest) return std::unexpected(ManifestServiceError::decode(kTableManifestRole, name, manifest.error()));
  // Well-formed bytes can still describe another branch, for instance after being stored under the
  // wrong name, so decoding alone is not enough.
  if (manifest->branch_id() != expected) {
    return std::unexpected(ManifestServiceError::invalid_recovery_fact(kTableManifestRole, name, "branch_id"));
  }
  return std::move(*manifest);
}

Result<std::optional<TableManifest>, ManifestServiceError> TableManifestService::load_current(
    const core::BranchId& branch) const {
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, manifest_name(branch));
  // The closure carries the expected branch into the generic loader, which is given only the role
  // and the name.
  return manifest_io::load_optional<TableManifest>(backend_, kTableManifestRole, name, [&](format::ByteSpan bytes) {
    return decode_branch_table_manifest(branch, name, bytes);
  });
}

Result<std::vector<TableManifest>, ManifestServiceError> TableManifestService::load_all_current() const {
  auto prefix = object_prefix({family_word(ObjectFamily::Tables)});
  if (!prefix) return std::unexpected(ManifestServiceError::layout(kTableManifestRole, std::move(prefix).error()));
  auto listed = backend_.list_prefix(*prefix);
  if (!listed)
    return std::unexpected(ManifestServiceError::list(kTableManifestRole, *prefix, std::move(listed).error()));
  std::vector<ObjectName> names = std::move(*listed);
  // Sorting makes the result order, and which bad manifest is reported first, independent of the
  // order the backend lists in.
  std::stable_sort(names.begin(), names.end());

  std::vector<TableManifest> manifests;
  for (const ObjectName& name : names) {
    auto shape = ObjectLayout::classify_table_object(name);
    // The two presence tests must come before the kind is read. A name that fails to classify, or
    // has no table shape, is skipped like a data object and does not fail the load.
    if (!shape || !shape->has_value() || (*shape)->kind != TableObjectShape::Kind::BranchManifest) continue;
    // Once a name has the manifest shape, a branch part that does not parse fails the whole load,
    // so no branch is silently dropped.
    auto branch = core::BranchId::parse_str((*shape)->branch);
    if (!branch)
      return std::unexpected(ManifestServiceError::invalid_recovery_fact(kTableManifestRole, name, "branch_id"));
    auto bytes = backend_.read_object(name);
    if (!bytes) {
      // Listed a moment ago: a manifest that vanished is a broken inventory.
      if (bytes.error().kind() == backend::BackendErrorKind::NotFound) {
        return std::unexpected(ManifestServiceError::missing(kTableManifestRole, name));
      }
      return std::unexpected(ManifestServiceError::read(kTableManifestRole, name, std::move(bytes).error()));
    }
    MORVEX_ASSIGN_OR_RETURN(TableManifest manifest, decode_branch_table_manifest(*branch, name, *bytes));
    manifests.push_back(std::move(manifest));
  }
  return manifests;
}

Result<ManifestWrite<TableManifest>, ManifestServiceError> TableManifestService::publish_replace_manifest(
    const core::BranchId& branch, const TableManifest& manifest) const {
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, manifest_name(branch));
  // Checked before anything is encoded or sent, so a mismatch leaves the stored manifest
  // untouched.
  if (manifest.branch_id() != branch) {
    return std::unexpected(ManifestServiceError::invalid_recovery_fact(kTableManifestRole, name, "branch_id"));
  }
  return manifest_io::publish_replace(
      backend_, kTableManifestRole, name, manifest,
      [](const TableManifest& m) { return format::table_manifest::encode_table_manifest(m); },
      [&](format::ByteSpan bytes) { return decode_branch_table_manifest(branch, name, bytes); });
}

Result<void, ManifestServiceError> TableManifestService::remove_manifest(const core::BranchId& branch) const {
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, manifest_name(branch));
  // What the delete reports on success is dropped; only a failure reaches the caller.
  auto deleted = backend_.delete_object(name);
  if (!deleted)
    return std::unexpected(ManifestServiceError::delete_failed(kTableManifestRole, std::move(deleted).error()));
  return {};
}

}  // namespace morvex::storage::service
