// Operations of the branch catalog and pending-releases manifest services.
#include "storage/service/catalog_manifest_service.h"

#include "storage/layout.h"
#include "storage/service/manifest_object_io.h"

namespace morvex::storage::service {

namespace {

// Resolves the object name for a role fixed at compile time. Any role other than BranchCatalog
// gets the pending-releases name, so a further role would need its own case here.
template <ManifestRole R>
Result<ObjectName, ManifestServiceError> role_object_name() {
  auto name = R == ManifestRole::BranchCatalog ? ObjectLayout::branch_catalog_manifest()
                                                : ObjectLayout::pending_releases_manifest();
  // A layout failure is reported under the same role that chose the name.
  if (!name) return std::unexpected(ManifestServiceError::layout(R, std::move(name).error()));
  return std::move(*name);
}

// A codec failure of a role, wrapped as Decode with the object name.
template <ManifestRole R, class M, class CodecDecode>
auto role_decoder(const ObjectName& name, CodecDecode codec_decode) {
  // The lambda holds the name by reference, so it must not outlive the caller's local name. The
  // services below build it as an argument of the call that uses it, while that local is still
  // alive. The codec function is held by value.
  return [&name, codec_decode](format::ByteSpan bytes) -> Result<M, ManifestServiceError> {
    auto decoded = codec_decode(bytes);
    if (!decoded) return std::unexpected(ManifestServiceError::decode(R, name, decoded.error()));
    return std::move(*decoded);
  };
}

}  // namespace

Result<std::optional<BranchCatalogManifest>, ManifestServiceError> BranchCatalogManifestService::load_current() const {
  // One constant selects the object name, the role in decode errors and the role handed to
  // manifest_io, so the three cannot disagree.
  constexpr ManifestRole kRole = ManifestRole::BranchCatalog;
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, role_object_name<kRole>());
  return manifest_io::load_optional<BranchCatalogManifest>(
      backend_, kRole, name,
      role_decoder<kRole, BranchCatalogManifest>(name, format::branch_catalog_manifest::decode_branch_catalog_manifest));
}

// Resolves the name before anything is handed to the backend, so a layout failure returns with no
// publish attempted.
Result<ManifestWrite<BranchCatalogManifest>, ManifestServiceError> BranchCatalogManifestService::publish_replace(
    const BranchCatalogManifest& manifest) const {
  constexpr ManifestRole kRole = ManifestRole::BranchCatalog;
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, role_object_name<kRole>());
  return manifest_io::publish_replace(
      backend_, kRole, name, manifest, format::branch_catalog_manifest::encode_branch_catalog_manifest,
      role_decoder<kRole, BranchCatalogManifest>(name, format::branch_catalog_manifest::decode_branch_catalog_manifest));
}

// Same path as the branch catalog load, with the pending-releases name and codec. Name, manifest
// type and decoder must change together.
Result<std::optional<PendingReleasesManifest>, ManifestServiceError> PendingReleasesManifestService::load_current()
    const {
  constexpr ManifestRole kRole = ManifestRole::PendingReleases;
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, role_object_name<kRole>());
  return manifest_io::load_optional<PendingReleasesManifest>(
      backend_, kRole, name,
      role_decoder<kRole, PendingReleasesManifest>(
          name, format::pending_releases_manifest::decode_pending_releases_manifest));
}

// The encoder and the decoder passed here belong to one codec and must stay a pair. The manifest
// is given whole; nothing is merged with the stored one.
Result<ManifestWrite<PendingReleasesManifest>, ManifestServiceError> PendingReleasesManifestService::publish_replace(
    const PendingReleasesManifest& manifest) const {
  constexpr ManifestRole kRole = ManifestRole::PendingReleases;
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, role_object_name<kRole>());
  return manifest_io::publish_replace(
      backend_, kRole, name, manifest, format::pending_releases_manifest::encode_pending_releases_manifest,
      role_decoder<kRole, PendingReleasesManifest>(
          name, format::pending_releases_manifest::decode_pending_releases_manifest));
}

}  // namespace morvex::storage::service
