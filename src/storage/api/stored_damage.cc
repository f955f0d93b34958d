// Recognising stored damage by the run-time type of each link of an error
// chain, never by message text.
#include "storage/api/stored_damage.h"

#include "storage/backend/backend_error.h"
#include "storage/branch/branch_error.h"
#include "storage/commit/commit_error.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/service/manifest_service_error.h"
#include "storage/service/table_object_byte_source.h"
#include "storage/table/table_error.h"

namespace morvex::storage::api {
namespace {

using service::TableObjectReadError;
using table::TableRuntimeError;

// Declared early because the checks are mutually recursive: a table error may wrap a further
// chain, whose links may again hold table errors.
bool chain_has_table_damage(const core::LowerLayerError* first);

bool table_error_is_damage(const TableRuntimeError& error) {
  switch (error.kind()) {
    case TableRuntimeError::Kind::DecodeFormat: return true;
    case TableRuntimeError::Kind::SourceRead:
      // Without a lower cause the source answered fewer or more bytes than the
      // table's own framing promised: the object is truncated or overwritten.
      if (error.attached_source() == nullptr) return true;
      // The cause decides, not the failed read itself. A source read caused by a backend NotFound
      // counts as damage, while one caused by a missing capability does not.
      return chain_has_table_damage(error.attached_source().get());
    default: return false;
  }
}

bool read_error_is_damage(const TableObjectReadError& error) {
  switch (error.kind()) {
    case TableObjectReadError::Kind::Source:
    case TableObjectReadError::Kind::FactMismatch: return true;
    // A table kind without an attached table error counts as no damage, since nothing then shows
    // what went wrong in the bytes.
    case TableObjectReadError::Kind::Table: return error.table_error() && table_error_is_damage(*error.table_error());
    case TableObjectReadError::Kind::Backend:
      // A listed table object that is gone has lost its rows; other backend
      // failures (unavailable, a permission) say nothing of the bytes.
      return error.backend_error() && (error.backend_error()->kind() == backend::BackendErrorKind::NotFound ||
                                       error.backend_error()->kind() == backend::BackendErrorKind::Corruption);
    case TableObjectReadError::Kind::UnsupportedCapability: return false;
  }
  return false;
}

// A read error is looked for first as the link itself and then through error_source_as. The first
// type that matches decides for this link, so a read error judged harmless returns false without
// trying the later types; the chain walk still goes on to the next link.
bool link_is_table_damage(const core::LowerLayerError* link) {
  if (const auto* read = dynamic_cast<const TableObjectReadError*>(link)) return read_error_is_damage(*read);
  if (const auto* read = core::error_source_as<TableObjectReadError>(link)) return read_error_is_damage(*read);
  if (const auto* table = core::error_source_as<TableRuntimeError>(link)) return table_error_is_damage(*table);
  // A branch error is not damage by itself; it counts only through the table error it carries, if
  // there is one.
  if (const auto* branch = core::error_source_as<branch::BranchRuntimeError>(link))
    return branch->table_source() != nullptr && table_error_is_damage(*branch->table_source());
  return false;
}

// One damaged link anywhere is enough, and a null start yields false, so callers may pass an
// absent source.
bool chain_has_table_damage(const core::LowerLayerError* first) {
  for (const core::LowerLayerError* link = first; link != nullptr; link = link->next_in_chain())
    if (link_is_table_damage(link)) return true;
  return false;
}

bool link_is_manifest_damage(const core::LowerLayerError* link) {
  if (const auto* lifecycle = core::error_source_as<lifecycle::LifecycleError>(link))
    return lifecycle->kind() == lifecycle::LifecycleError::Kind::TableManifestRecoveryMismatch;
  // The role is checked along with the kind, so a decode failure of some other manifest is not
  // reported as table manifest damage.
  if (const auto* manifest = core::error_source_as<service::ManifestServiceError>(link))
    return manifest->role() == service::ManifestRole::Table &&
           manifest->kind() == service::ManifestServiceError::Kind::Decode;
  return false;
}

}  // namespace

// The chain is walked twice in full so that table data wins wherever it sits. For a manifest
// decode failure followed by a table format error, the first pass finds the second link and the
// answer is TableData, although the manifest link comes earlier.
StoredDamage stored_damage_in_chain(const core::LowerLayerError* first) {
  if (chain_has_table_damage(first)) return StoredDamage::TableData;
  for (const core::LowerLayerError* link = first; link != nullptr; link = link->next_in_chain())
    if (link_is_manifest_damage(link)) return StoredDamage::TableManifest;
  return StoredDamage::None;
}

// The views point at string literals, so callers may keep them for the life of the program.
std::string_view stored_damage_reason(StoredDamage damage) {
  switch (damage) {
    case StoredDamage::None: return {};
    case StoredDamage::TableData: return "stored table data is corrupt";
    case StoredDamage::TableManifest: return "stored table manifest is corrupt";
  }
  return {};
}

}  // namespace morvex::storage::api
