// Quarantine inventory loads and publishes, and the steps of one move.
#include "storage/service/quarantine_service.h"

#include <algorithm>
#include <functional>

#include "storage/service/durable_cleanup.h"
#include "storage/service/object_publisher.h"

namespace morvex::storage::service {

using backend::BackendCapability;
using backend::BackendErrorKind;
using format::Bytes;
using format::ByteSpan;
using format::FormatError;
using Kind = QuarantineObjectReportKind;

// Loads, checks and replaces one branch's inventory object, and carries a single object through
// its move. load_inventory hands out the entries, and the caller passes them back with a request
// to one of the two new-entry methods or, for a recorded object, to
// handle_existing_quarantine_entry. Both new-entry methods settle the size and end in
// record_copy_and_delete, which writes the inventory through publish_inventory_replace, then makes
// the copy, then deletes. Refusals come back as errors, while a failed publish or delete inside a
// move comes back as a report whose kind tells how far the move got.
Result<ObjectName, QuarantineServiceError> inventory_object(const core::BranchId& branch) {
  auto name = ObjectLayout::quarantine_manifest(core::to_string(branch));
  if (!name) return std::unexpected(QuarantineServiceError::layout(std::move(name).error()));
  return std::move(*name);
}

Result<ObjectName, QuarantineServiceError> quarantine_object_name(const core::BranchId& branch,
                                                                  std::string_view object_id) {
  auto name = ObjectLayout::quarantine_object(core::to_string(branch), object_id);
  if (!name) return std::unexpected(QuarantineServiceError::layout(std::move(name).error()));
  return std::move(*name);
}

// Stops at the first offence, taking entries in their order, so one bad entry makes the whole
// inventory unusable. It runs both on loaded inventories and on ones about to be published, which
// keeps a written inventory loadable.
Result<void, FormatError> validate_inventory_layout(const QuarantineInventory& inventory) {
  const std::string branch = core::to_string(inventory.branch_id());
  if (!ObjectLayout::quarantine_manifest(branch)) return std::unexpected(FormatError::invalid_value("branch_id"));
  for (const QuarantineEntry& entry : inventory.entries()) {
    // An object id of "manifest" would give the copy the inventory's own name,
    // quarantine/<branch-id>/manifest, so it is refused here whatever the layout builder says
    // about it.
    if (entry.object_id() == "manifest" || !ObjectLayout::quarantine_object(branch, entry.object_id())) {
      return std::unexpected(FormatError::invalid_value("object_id"));
    }
    // The source is what a move deletes. One inside the quarantine would make a move delete
    // quarantined data, and a name of no known family is refused as well.
    const auto family = family_from_object_name(entry.source_object());
    if (!family || *family == ObjectFamily::Quarantine) {
      return std::unexpected(FormatError::invalid_value("source_object"));
    }
  }
  return {};
}

// Takes the inventory by value and gives it back only when it passes each check. The order decides
// which error is seen: an inventory with both a foreign database id and a foreign branch reports
// the database mismatch.
Result<QuarantineInventory, QuarantineServiceError> validate_inventory_identity(
    const ObjectName& name, const core::BranchId& branch, const QuarantineDatabaseId& database_id,
    std::string_view codec_id, QuarantineInventory inventory) {
  if (inventory.database_id() != database_id) {
    return std::unexpected(QuarantineServiceError::database_mismatch(name, database_id, inventory.database_id()));
  }
  if (inventory.branch_id() != branch) {
    return std::unexpected(QuarantineServiceError::branch_mismatch(name, branch, inventory.branch_id()));
  }
  if (inventory.codec_id() != codec_id) {
    return std::unexpected(
        QuarantineServiceError::codec_mismatch(name, std::string(codec_id), inventory.codec_id()));
  }
  // These rules count as a decode failure because the inventory came from stored bytes;
  // publish_inventory_replace reports the same failure of its argument as Encode.
  if (auto layout = validate_inventory_layout(inventory); !layout) {
    return std::unexpected(QuarantineServiceError::decode(name, layout.error()));
  }
  return inventory;
}

// Both outcomes carry a token: for a stored inventory that of the bytes as read, for an absent one
// that of an encoded empty inventory. Callers can therefore handle the two cases alike.
Result<QuarantineInventoryLoad, QuarantineServiceError> QuarantineService::load_inventory(
    const core::BranchId& branch, const QuarantineDatabaseId& database_id, std::string_view codec_id) const {
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, inventory_object(branch));
  // Asked before the read, so a backend that cannot read objects is reported as such and not as a
  // failed read.
  if (!backend_.capabilities().contains(BackendCapability::ReadObject)) {
    return std::unexpected(QuarantineServiceError::unsupported_capability(BackendCapability::ReadObject));
  }
  // Only a not-found read goes on to the empty inventory below. If other read errors did too, the
  // next replace would overwrite the real entries with a list that lacks them.
  MORVEX_ASSIGN_OR_RETURN(std::optional<Bytes> stored, read_object_optional(name));
  if (stored) {
    auto decoded = format::quarantine::decode_quarantine_inventory(*stored);
    if (!decoded) return std::unexpected(QuarantineServiceError::decode(name, decoded.error()));
    MORVEX_ASSIGN_OR_RETURN(QuarantineInventory inventory,
                            validate_inventory_identity(name, branch, database_id, codec_id, std::move(*decoded)));
    // Computed over the stored bytes themselves, not over a new encoding of the decoded inventory.
    auto token = format::quarantine::quarantine_inventory_token(*stored);
    if (!token) return std::unexpected(QuarantineServiceError::digest(name, token.error()));
    return QuarantineInventoryLoad{std::move(name), std::move(inventory), *token, true, stored->size()};
  }
  // The empty inventory is created and encoded in memory only to obtain its token; the encoded
  // bytes are then dropped.
  auto empty = QuarantineInventory::create(database_id, branch, codec_id, {});
  if (!empty) return std::unexpected(QuarantineServiceError::encode(name, empty.error()));
  auto encoded = format::quarantine::encode_quarantine_inventory(*empty);
  if (!encoded) return std::unexpected(QuarantineServiceError::encode(name, encoded.error()));
  auto token = format::quarantine::quarantine_inventory_token(*encoded);
  if (!token) return std::unexpected(QuarantineServiceError::digest(name, token.error()));
  return QuarantineInventoryLoad{std::move(name), std::move(*empty), *token, false};
}

// The returned write holds the inventory decoded from the image, not the argument, so the caller
// sees what a later load would decode.
Result<QuarantineInventoryWrite, QuarantineServiceError> QuarantineService::publish_inventory_replace(
    const QuarantineInventory& inventory) const {
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, inventory_object(inventory.branch_id()));
  if (auto layout = validate_inventory_layout(inventory); !layout) {
    return std::unexpected(QuarantineServiceError::encode(name, layout.error()));
  }
  auto image = format::quarantine::encode_quarantine_inventory(inventory);
  if (!image) return std::unexpected(QuarantineServiceError::encode(name, image.error()));
  // The image must read back, and pass the layout rules again, before it is published.
  auto decoded = format::quarantine::decode_quarantine_inventory(*image);
  if (!decoded) return std::unexpected(QuarantineServiceError::decode(name, decoded.error()));
  if (auto layout = validate_inventory_layout(*decoded); !layout) {
    return std::unexpected(QuarantineServiceError::decode(name, layout.error()));
  }
  // Replace does not compare with what is stored, so an inventory built from an outdated load
  // would drop the entries added since.
  auto outcome = ObjectPublisher::publish_durable(backend_, name, *image, backend::PublishMode::Replace);
  if (!outcome) return std::unexpected(QuarantineServiceError::publish(name, std::move(outcome).error()));
  // This check follows a publish that reported success, so the new inventory may already be stored
  // although the caller receives an error.
  if (auto checked = validate_publish_outcome(name, image->size(), *outcome); !checked) {
    return std::unexpected(QuarantineServiceError::invalid_publish_metadata(name, checked.error().field));
  }
  return QuarantineInventoryWrite{std::move(name), std::move(*decoded), std::move(*outcome), image->size()};
}

namespace {

// Fills what each report shares and leaves the kind alone; both users set it on each path that
// returns the report.
QuarantineObjectReport base_report(const QuarantineMoveRequest& request, const ObjectName& quarantine_object,
                                   uint64_t byte_count, size_t entry_count) {
  QuarantineObjectReport report{request.object_id, request.source_object, quarantine_object, request.branch_id};
  report.byte_count = byte_count;
  report.inventory_entry_count = entry_count;
  return report;
}

// The caller names the kind for a real removal: Moved for a new move, Completed for a resumed one.
// A delete that is neither removed nor already absent, which includes a non-durable one, counts as
// SourceDeleteFailed.
Kind delete_report_kind(const QuarantineDeleteOutcome& deleted, Kind removed_kind) {
  if (deleted.removed) return removed_kind;
  if (deleted.already_absent) return Kind::SourceAlreadyAbsent;
  return Kind::SourceDeleteFailed;
}

}  // namespace

// The caller reads the source beforehand, and nullopt means it was not found. The span is only a
// view, so its buffer must live until this returns.
Result<QuarantineObjectReport, QuarantineServiceError> QuarantineService::handle_new_quarantine_entry(
    const QuarantineMoveRequest& request, const ObjectName& quarantine_object,
    std::span<const QuarantineEntry> current_entries, std::optional<ByteSpan> source_bytes) const {
  if (!source_bytes) return std::unexpected(QuarantineServiceError::missing(request.source_object));
  const ByteSpan bytes = *source_bytes;
  // Any metadata failure, not-found included: the bytes were just read.
  auto metadata = backend_.object_metadata(request.source_object);
  if (!metadata) {
    return std::unexpected(QuarantineServiceError::metadata(request.source_object, std::move(metadata).error()));
  }
  // Having read 4096 bytes while the metadata says 5000 ends here with expected 4096, found 5000,
  // before anything is written.
  if (metadata->size_bytes != bytes.size()) {
    return std::unexpected(
        QuarantineServiceError::backend_state(request.source_object, bytes.size(), metadata->size_bytes));
  }
  // The lambda captures by reference, which holds because record_copy_and_delete calls it before
  // returning and does not keep it.
  return record_copy_and_delete(request, quarantine_object, current_entries, bytes.size(), [&] {
    return ObjectPublisher::publish_durable(backend_, quarantine_object, bytes, backend::PublishMode::CreateOnly);
  });
}

Result<QuarantineObjectReport, QuarantineServiceError> QuarantineService::handle_new_quarantine_entry_linked(
    const QuarantineMoveRequest& request, const ObjectName& quarantine_object,
    std::span<const QuarantineEntry> current_entries) const {
  auto metadata = backend_.object_metadata(request.source_object);
  if (!metadata) {
    // Here the metadata call is the first look at the source, so not-found means a missing source
    // and not a metadata failure.
    if (metadata.error().kind() == BackendErrorKind::NotFound) {
      return std::unexpected(QuarantineServiceError::missing(request.source_object));
    }
    return std::unexpected(QuarantineServiceError::metadata(request.source_object, std::move(metadata).error()));
  }
  return record_copy_and_delete(request, quarantine_object, current_entries, metadata->size_bytes,
                                [&] { return backend_.publish_link(quarantine_object, request.source_object); });
}

// Errors and reports split by stage: an invalid entry or inventory and an implausible publish
// outcome are errors, while failed publishes and the delete's result are reports. Each early
// return lies before the delete, so the source survives them.
Result<QuarantineObjectReport, QuarantineServiceError> QuarantineService::record_copy_and_delete(
    const QuarantineMoveRequest& request, const ObjectName& quarantine_object,
    std::span<const QuarantineEntry> current_entries, uint64_t byte_count,
    const std::function<Result<backend::PublishOutcome, backend::PublishError>()>& publish_copy) const {
  auto entry = QuarantineEntry::create(request.object_id, request.source_object, byte_count, request.quarantined_at);
  if (!entry) return std::unexpected(QuarantineServiceError::invalid_request("entry"));
  // The published inventory is exactly this list, so current_entries must be the branch's complete
  // set. Three current entries give four here, and four is the count the report carries.
  std::vector<QuarantineEntry> entries(current_entries.begin(), current_entries.end());
  entries.push_back(std::move(*entry));
  auto inventory = QuarantineInventory::create(request.database_id, request.branch_id, request.codec_id,
                                               std::move(entries));
  if (!inventory) return std::unexpected(QuarantineServiceError::invalid_request("inventory"));

  QuarantineObjectReport report = base_report(request, quarantine_object, byte_count, inventory->entries().size());
  // 1. The entry is durable before the copy exists.
  auto written = publish_inventory_replace(*inventory);
  if (!written) {
    const backend::PublishError* failure = written.error().source_as<backend::PublishError>();
    // Only a publish failure becomes a report. Encode, decode and invalid-metadata errors have no
    // publish failure to classify and pass through unchanged.
    if (written.error().kind() != QuarantineServiceError::Kind::Publish || failure == nullptr) {
      return std::unexpected(std::move(written).error());
    }
    report.kind = publish_failure_is_uncertain(failure->kind()) ? Kind::InventoryPublishUncertain
                                                                : Kind::InventoryPublishFailed;
    report.inventory_publish_failure = *failure;
    return report;
  }
  report.inventory_write = std::move(*written);
  // 2. The copy exists before the source is deleted.
  auto copied = publish_copy();
  // The entry is already durable at this point, so returning here leaves an entry whose copy may
  // be missing.
  if (!copied) {
    report.kind = publish_failure_is_uncertain(copied.error().kind()) ? Kind::ObjectPublishUncertain
                                                                      : Kind::ObjectPublishFailed;
    report.object_publish_failure = std::move(copied).error();
    return report;
  }
  // Checked before the delete, so a copy whose outcome does not fit the recorded name and size
  // never costs the source.
  if (auto checked = validate_publish_outcome(quarantine_object, byte_count, *copied); !checked) {
    return std::unexpected(QuarantineServiceError::invalid_publish_metadata(quarantine_object, checked.error().field));
  }
  report.object_publish_outcome = std::move(*copied);
  // 3. Only now the source goes.
  QuarantineDeleteOutcome deleted = delete_source(request.source_object);
  // The kind has to be derived before the next line moves the outcome away.
  report.kind = delete_report_kind(deleted, Kind::Moved);
  report.source_delete = std::move(deleted);
  return report;
}

// The checks run from the entry to the copy to the source, and a mismatch returns before anything
// is changed. This method never writes the inventory or the copy; its one effect is the delete.
Result<QuarantineObjectReport, QuarantineServiceError> QuarantineService::handle_existing_quarantine_entry(
    const QuarantineMoveRequest& request, const ObjectName& quarantine_object, const QuarantineEntry& existing,
    std::optional<ByteSpan> quarantine_bytes, std::optional<ByteSpan> source_bytes,
    size_t inventory_entry_count) const {
  auto mismatch = [&](std::string_view reason) {
    return std::unexpected(
        QuarantineServiceError::inventory_mismatch(request.object_id, quarantine_object, request.source_object, reason));
  };
  // Without this, a request that reuses an object id with another source could go on to delete an
  // object the entry does not name.
  if (existing.source_object() != request.source_object) return mismatch(kInventorySourceDiffers);
  if (!quarantine_bytes) return mismatch(kInventoryCopyMissing);
  const ByteSpan copy = *quarantine_bytes;
  // Runs even when the source is gone: an entry of 4096 bytes with a copy of 4000 is a mismatch,
  // not AlreadyComplete.
  if (copy.size() != existing.byte_count()) return mismatch(kInventoryCopySizeDiffers);
  QuarantineObjectReport report = base_report(request, quarantine_object, copy.size(), inventory_entry_count);
  // With the source gone nothing is left to delete, so the report carries no delete outcome.
  if (!source_bytes) {
    report.kind = Kind::AlreadyComplete;
    return report;
  }
  // A source that changed since the copy was made is not the object the
  // entry records; it is never deleted on the copy's behalf.
  if (!std::ranges::equal(*source_bytes, copy)) return mismatch(kInventoryBytesDiffer);
  QuarantineDeleteOutcome deleted = delete_source(request.source_object);
  report.kind = delete_report_kind(deleted, Kind::Completed);
  report.source_delete = std::move(deleted);
  return report;
}

Result<std::optional<Bytes>, QuarantineServiceError> QuarantineService::read_object_optional(
    const ObjectName& name) const {
  auto bytes = backend_.read_object(name);
  if (bytes) return std::optional<Bytes>(std::move(*bytes));
  if (bytes.error().kind() == BackendErrorKind::NotFound) return std::optional<Bytes>();
  return std::unexpected(QuarantineServiceError::read(name, std::move(bytes).error()));
}

// Asks for metadata only, so the object's contents are not read.
Result<bool, QuarantineServiceError> QuarantineService::object_exists(const ObjectName& name) const {
  auto metadata = backend_.object_metadata(name);
  if (metadata) return true;
  if (metadata.error().kind() == BackendErrorKind::NotFound) return false;
  return std::unexpected(QuarantineServiceError::metadata(name, std::move(metadata).error()));
}

QuarantineDeleteOutcome QuarantineService::delete_source(const ObjectName& name) const {
  auto deleted = backend_.delete_object(name);
  if (!deleted) {
    // A not-found error sets the absent flag but keeps the error in the outcome, and
    // delete_report_kind then yields SourceAlreadyAbsent.
    const bool absent = deleted.error().source().kind() == BackendErrorKind::NotFound;
    return QuarantineDeleteOutcome{name, std::nullopt, std::move(deleted).error(), false, absent};
  }
  // Tested before durability, so an object that was already absent is reported that way whatever
  // durability the backend states.
  if (deleted->already_absent) return QuarantineDeleteOutcome::from_outcome(std::move(*deleted));
  if (deleted->durability != backend::PublishDurability::Durable) {
    // Gone, but the removal may not survive a crash: not counted as removed.
    return QuarantineDeleteOutcome{name, std::move(*deleted), durable_cleanup_failure(name), false, false};
  }
  return QuarantineDeleteOutcome::from_outcome(std::move(*deleted));
}

}  // namespace morvex::storage::service
