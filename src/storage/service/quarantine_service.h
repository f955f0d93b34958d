// QuarantineService: the durable object service of a branch's quarantine.
// Objects that become unreachable are never deleted directly: a move first
// publishes the branch's inventory with the new entry, then a byte-for-byte
// copy `quarantine/<branch-id>/<object-id>` (create-only; a link to the
// source's stored bytes where the backend publishes links), and only then
// deletes the source. An interrupted move therefore leaves an entry whose
// copy or deletion is missing, never a copy or a deletion without an entry,
// and the next request for the object finishes it
// (handle_existing_quarantine_entry). Purges and the decision what to move
// belong to the maintenance layer.
//
// Keeps only the backend handle and takes no lock; the maintenance layer keeps
// two moves or inventory publishes of one branch from overlapping.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "storage/backend/backend_handle.h"
#include "storage/format/byte_codec.h"
#include "storage/service/quarantine_reconcile.h"
#include "storage/service/quarantine_types.h"

namespace morvex::storage::service {

// The reasons of InventoryMismatch.
inline constexpr std::string_view kInventorySourceDiffers = "inventory source object differs from request";
inline constexpr std::string_view kInventoryCopyMissing = "inventory entry has no quarantine object";
inline constexpr std::string_view kInventoryCopySizeDiffers = "quarantine byte count differs from inventory";
inline constexpr std::string_view kInventoryBytesDiffer = "source and quarantine bytes differ";

// quarantine/<branch-id>/manifest.
Result<ObjectName, QuarantineServiceError> inventory_object(const core::BranchId& branch);
// quarantine/<branch-id>/<object-id>.
Result<ObjectName, QuarantineServiceError> quarantine_object_name(const core::BranchId& branch,
                                                                  std::string_view object_id);
// The names an inventory implies must build, no entry may be called
// "manifest", and every source must lie in a known family other than the
// quarantine: InvalidValue "branch_id", "object_id" or "source_object".
Result<void, format::FormatError> validate_inventory_layout(const QuarantineInventory& inventory);
// Database, then branch, then codec, then the layout rules (as Decode).
Result<QuarantineInventory, QuarantineServiceError> validate_inventory_identity(
    const ObjectName& name, const core::BranchId& branch, const QuarantineDatabaseId& database_id,
    std::string_view codec_id, QuarantineInventory inventory);

class QuarantineService {
 public:
  explicit QuarantineService(backend::BackendHandle backend) : backend_(std::move(backend)) {}

  const backend::BackendHandle& backend() const { return backend_; }

  // An absent inventory loads as empty (exists false); nothing is written.
  Result<QuarantineInventoryLoad, QuarantineServiceError> load_inventory(const core::BranchId& branch,
                                                                         const QuarantineDatabaseId& database_id,
                                                                         std::string_view codec_id) const;
  // Replaces the stored inventory whatever it holds.
  Result<QuarantineInventoryWrite, QuarantineServiceError> publish_inventory_replace(
      const QuarantineInventory& inventory) const;
  // Records the entry, publishes the copy, deletes the source. Publish
  // failures of the inventory or the copy end the step as a report, and the
  // source is then never deleted.
  Result<QuarantineObjectReport, QuarantineServiceError> handle_new_quarantine_entry(
      const QuarantineMoveRequest& request, const ObjectName& quarantine_object,
      std::span<const QuarantineEntry> current_entries, std::optional<format::ByteSpan> source_bytes) const;
  // The same move on a backend that publishes links: the entry takes the
  // source's size from its metadata and the copy is a link to the source's
  // stored bytes, so the source is never read. A missing source is refused
  // as in the move above.
  Result<QuarantineObjectReport, QuarantineServiceError> handle_new_quarantine_entry_linked(
      const QuarantineMoveRequest& request, const ObjectName& quarantine_object,
      std::span<const QuarantineEntry> current_entries) const;
  // Finishes a recorded move: the copy must match its entry, and the source
  // is deleted only when it equals the copy byte for byte.
  Result<QuarantineObjectReport, QuarantineServiceError> handle_existing_quarantine_entry(
      const QuarantineMoveRequest& request, const ObjectName& quarantine_object, const QuarantineEntry& existing,
      std::optional<format::ByteSpan> quarantine_bytes, std::optional<format::ByteSpan> source_bytes,
      size_t inventory_entry_count) const;

  // Not found is nullopt / false; other failures are Read / Metadata.
  Result<std::optional<format::Bytes>, QuarantineServiceError> read_object_optional(const ObjectName& name) const;
  Result<bool, QuarantineServiceError> object_exists(const ObjectName& name) const;
  // Never fails: a failed or non-durable delete is carried in the outcome.
  QuarantineDeleteOutcome delete_source(const ObjectName& name) const;

  // Compares the listing of the branch's quarantine with its inventory;
  // changes nothing (quarantine_reconcile.cc).
  Result<QuarantineReconciliationReport, QuarantineServiceError> reconcile_branch_quarantine(
      const core::BranchId& branch, const QuarantineDatabaseId& database_id, std::string_view codec_id) const;

 private:
  // What both new moves share once the entry's size is known: the inventory
  // with the entry, then the copy `publish_copy` makes, then the delete.
  Result<QuarantineObjectReport, QuarantineServiceError> record_copy_and_delete(
      const QuarantineMoveRequest& request, const ObjectName& quarantine_object,
      std::span<const QuarantineEntry> current_entries, uint64_t byte_count,
      const std::function<Result<backend::PublishOutcome, backend::PublishError>()>& publish_copy) const;

  backend::BackendHandle backend_;
};

}  // namespace morvex::storage::service
