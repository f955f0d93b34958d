// Publication, verification and sweep-race checks of durable rewrite outputs.
#include "storage/lifecycle/rewrite/rewrite_publication.h"

#include <algorithm>
#include <utility>

#include "storage/branch/branch_table_descriptor.h"
#include "storage/layout.h"
#include "storage/service/object_publisher.h"

namespace morvex::storage::lifecycle {

namespace {

using backend::PublishFailureKind;
using format::table_manifest::TableManifestTableProvenance;
using service::TableObjectServiceError;

// For failures where the output is not taken to be visible: the error carries a reason and a
// source but no list of objects, unlike the uncertain form below.
LifecycleError failed_with_service_error(std::string_view reason, TableObjectServiceError error) {
  return LifecycleError::rewrite_publication_failed(reason, core::make_error_source(std::move(error)));
}

// The object name is copied out before the error is moved into the source. It is listed because
// the object may exist even though its publication was not confirmed.
LifecycleError uncertain_with_service_error(std::string_view reason, TableObjectServiceError error) {
  std::vector<std::string> objects{error.object()};
  return LifecycleError::rewrite_publication_uncertain(std::move(objects), reason,
                                                       core::make_error_source(std::move(error)));
}

// Whether the publishing service can tell that `name` is gone; a failed
// existence check is not proof of anything.
bool known_absent(const service::TableObjectService& objects, const ObjectName& name) {
  // Three answers collapse into two: only a successful check that says "no" returns true. Callers
  // use it to tell a sweep race from other failures, so a failed check leaves them with the
  // original error.
  auto exists = objects.object_exists(name);
  return exists.has_value() && !*exists;
}

}  // namespace

// Sorts service errors by what they imply for the object. Every kind except Publish becomes a
// plain failure at once; a publish error is sorted further by how far the publication got, and
// only the last two of its kinds become uncertain errors that name the object.
LifecycleError rewrite_table_service_error(TableObjectServiceError error) {
  using Kind = TableObjectServiceError::Kind;
  switch (error.kind()) {
    case Kind::Layout: return failed_with_service_error("table rewrite object layout failed", std::move(error));
    case Kind::List: return failed_with_service_error("table rewrite object list failed", std::move(error));
    case Kind::Metadata: return failed_with_service_error("table rewrite object metadata failed", std::move(error));
    case Kind::Decode: return failed_with_service_error("table rewrite object decode failed", std::move(error));
    case Kind::InvalidPublishMetadata:
      return failed_with_service_error("table rewrite object publish metadata invalid", std::move(error));
    case Kind::Publish: break;
  }
  const auto* publish = error.source_as<backend::PublishError>();
  // A publish error without a backend error as its source is treated as failed before visibility.
  // The kind is copied here so that nothing reads through `publish` once the cases below have
  // moved `error`.
  const PublishFailureKind kind = publish ? publish->kind() : PublishFailureKind::FailedBeforeVisibility;
  switch (kind) {
    case PublishFailureKind::Unsupported:
      return failed_with_service_error("table rewrite output publish unsupported", std::move(error));
    case PublishFailureKind::PreconditionFailed:
      return failed_with_service_error("table rewrite output already exists", std::move(error));
    case PublishFailureKind::FailedBeforeVisibility:
      return failed_with_service_error("table rewrite output publish failed before visibility", std::move(error));
    case PublishFailureKind::VisibilityUnknown:
      return uncertain_with_service_error("table rewrite output publish visibility unknown", std::move(error));
    case PublishFailureKind::VisibleDurabilityUnconfirmed:
      return uncertain_with_service_error("table rewrite output publish durability unconfirmed", std::move(error));
  }
  // Reached only if `kind` holds a value outside the cases above; it is then reported like a
  // failure before visibility.
  return failed_with_service_error("table rewrite output publish failed before visibility", std::move(error));
}

namespace {

// The most memory the streamed versions of one output may hold: a
// thirty-second of its bytes, and never less than a page. A bitmap over a
// million commits (a fill's whole history in one key range) fits beside an
// output of a few megabytes.
size_t streamed_versions_cap(uint64_t table_bytes) {
  // The floor decides for tables up to 131072 bytes, where a thirty-second is 4096 or less: a
  // table of 100000 bytes would get 3125 but is allowed 4096. A table of 4 MiB gets 131072 bytes,
  // which is 1048576 bits, or one bit for each of about a million commits.
  constexpr uint64_t kFloorBytes = 4096;
  return static_cast<size_t>(std::max(kFloorBytes, table_bytes / 32));
}

}  // namespace

// Takes one built table from memory to a stored object and an open branch table. Up to the publish
// call a failure leaves nothing written by this call; from the read-back on, most failures are
// reported as orphaned so that the object's name reaches the caller. It changes neither the
// catalog nor the branch: the returned value carries the table, its object facts and its
// provenance for the install step.
LifecycleResult<PublishedRewriteOutput> publish_rewrite_artifact(
    const core::BranchId& branch_id, uint8_t output_level, const service::TableObjectService& publishing_objects,
    const service::TableObjectService& verifying_objects, table::BuiltTableArtifact artifact,
    std::optional<RewriteLayerProvenance> layer_provenance, const StorageBudgetLedger* budget,
    InFlightOutputsGuard* reservation) {
  // 1. The parts of the artifact.
  const uint64_t reader_memory_bytes = artifact.metadata_resident_bytes;
  // The summary and the row versions have to be taken out first, because into_parts() consumes the
  // artifact.
  table::TableSummaryExtras summary = std::move(artifact.summary);
  std::vector<uint64_t> row_versions = std::move(artifact.row_commit_versions);
  auto [bytes, facts] = std::move(artifact).into_parts();

  // 2. Refuse what would not fit before anything is written.
  if (budget != nullptr) {
    // Both checks are skipped when there is no budget. They measure different things: the artifact
    // by its whole encoded size, the reader only by the metadata it keeps resident.
    MORVEX_TRY(budget->check_available(StorageBudgetPool::GeneratedArtifact, facts.byte_count(), 0,
                                       "table rewrite artifact exceeds generated artifact budget"));
    MORVEX_TRY(budget->check_available(StorageBudgetPool::TableReader, reader_memory_bytes, 1,
                                       "table rewrite reader exceeds storage budget"));
  }

  // 3-5. The object name, reserved in flight before it can exist.
  const std::string branch_text = core::to_string(branch_id);
  auto derived = ObjectLayout::table_object(branch_text, output_level, facts.identity().str());
  if (!derived) {
    // The two branches differ in reason and source: with a reservation the layout error is wrapped
    // directly, without one it passes through the service error mapping.
    if (reservation != nullptr)
      return std::unexpected(LifecycleError::rewrite_publication_failed(
          "rewrite output object name derivation failed", core::make_error_source(std::move(derived).error())));
    return std::unexpected(rewrite_table_service_error(TableObjectServiceError::layout(std::move(derived).error())));
  }
  const ObjectName name = std::move(*derived);
  // Must precede the publish call. If the name were reserved only afterwards, there would be a
  // moment when the object exists but nothing marks it as in flight.
  if (reservation != nullptr) reservation->reserve(name);

  // 6-7. Capabilities and the artifact's own byte count.
  const backend::BackendHandle& publishing_backend = publishing_objects.backend();
  if (auto capable = service::require_durable_publish_capabilities(publishing_backend, name); !capable)
    return std::unexpected(rewrite_table_service_error(std::move(capable).error()));
  // The stated count is used again to verify the stored object and to open its reader. If the
  // facts said 8192 bytes and the buffer held 8190, the mismatch is caught here, while no object
  // exists yet.
  if (facts.byte_count() != bytes.size())
    return std::unexpected(
        rewrite_table_service_error(TableObjectServiceError::invalid_publish_metadata(name, "byte_count")));

  // One set of facts serves the byte comparison, the reader and, through the returned output, the
  // catalog entry, so all three describe the same object.
  const service::TableObjectFacts object_facts{
      .object = name,
      .byte_count = facts.byte_count(),
      .row_count = facts.row_count(),
      .commit_min = facts.commit_min(),
      .commit_max = facts.commit_max(),
      .data_block_count = facts.data_block_count(),
  };

  // 8. Create-only publication, or adoption of an identical earlier object.
  bool adopted = false;
  // The name is derived from the branch, the level and the table identity, so a repeated build of
  // the same table arrives at the same name. Create-only mode makes that show up as
  // PreconditionFailed instead of overwriting the object.
  auto published =
      service::ObjectPublisher::publish_durable(publishing_backend, name, bytes, backend::PublishMode::CreateOnly);
  if (published) {
    if (auto checked = service::validate_publish_outcome(name, bytes.size(), *published); !checked)
      return std::unexpected(rewrite_table_service_error(
          TableObjectServiceError::invalid_publish_metadata(name, checked.error().field)));
  } else if (published.error().kind() == PublishFailureKind::PreconditionFailed) {
    // An existing object is adopted only if its bytes equal the built ones; the name alone is not
    // enough.
    auto same = verifying_objects.require_exact_bytes(object_facts, bytes);
    if (!same) {
      // The object was there when the create was refused, so if it is now known to be gone it was
      // removed in between, and a race is reported. If it is still there, or the existence check
      // itself fails, the comparison error is reported instead.
      if (known_absent(publishing_objects, name))
        return std::unexpected(LifecycleError::rewrite_output_raced_sweep(name));
      return std::unexpected(
          LifecycleError::rewrite_publication_failed("table rewrite existing output does not match expected bytes",
                                                     core::make_error_source(std::move(same).error())));
    }
    adopted = true;
  } else {
    return std::unexpected(
        rewrite_table_service_error(TableObjectServiceError::publish(name, std::move(published).error())));
  }

  // 9. A fresh object is read back once, whole.
  if (!adopted) {
    // An adopted object was already compared in full above, so only a newly created one is read
    // here. From this point the object exists, and a failure has to name it.
    if (auto same = verifying_objects.require_exact_bytes(object_facts, bytes); !same)
      return std::unexpected(orphaned_published_object_error(
          name, "table rewrite published output before byte-exact validation failed", std::move(same).error()));
  }

  // 10. The reader the branch will read through.
  auto reader = verifying_objects.open_reader(facts.identity(), object_facts, false, false);
  if (!reader) {
    // Only an adopted object is checked for absence here. For one created by this call, a reader
    // failure is always reported as orphaned.
    if (adopted && known_absent(publishing_objects, name))
      return std::unexpected(LifecycleError::rewrite_output_raced_sweep(name));
    return std::unexpected(orphaned_published_object_error(
        name, "table rewrite published output before lazy reader reopen failed", std::move(reader).error()));
  }

  // 11. The first reads of the new table hit the cache, filled from memory.
  if (auto warmed = reader->warm_data_blocks_from_encoded(bytes); !warmed)
    return std::unexpected(orphaned_published_object_error(
        name, "table rewrite published output before block-cache warming failed", std::move(warmed).error()));

  // 12-13. The table as the branch holds it.
  auto descriptor = branch::BranchTableDescriptor::create(facts.identity().str(), facts, output_level);
  // The descriptor and the branch table are validated only after publication, so even a purely
  // in-memory refusal leaves a stored object behind and is reported as orphaned.
  if (!descriptor)
    return std::unexpected(orphaned_published_object_error(
        name, "table rewrite published output before descriptor validation failed", std::move(descriptor).error()));
  auto owned = branch::BranchOwnedTable::new_with_materialization_layer(
      branch_id, std::move(*descriptor), std::move(*reader), std::move(summary), layer_provenance);
  if (!owned)
    return std::unexpected(orphaned_published_object_error(
        name,
        layer_provenance ? "table rewrite published replacement before branch table validation failed"
                         : "table rewrite published output before branch table validation failed",
        std::move(owned).error()));

  // The stored object's bytes are the built bytes (compared whole above,
  // whether created or adopted), so its rows carry the versions the build
  // streamed: the flush-watermark coverage takes them instead of reading every
  // block of a table it has just written back. Kept only while small beside
  // the table; a larger set is read back as before.
  if (!row_versions.empty()) {
    // The set is built first and then measured, because its held size depends on how it represents
    // the versions and not simply on their number. Over the cap it is dropped and the table stays
    // as it was; that is not an error.
    auto versions = branch::StreamedCommitVersions::of_versions(std::move(row_versions));
    if (versions->held_bytes() <= streamed_versions_cap(facts.byte_count())) {
      *owned = owned->with_streamed_versions(std::move(versions));
    }
  }

  // 14. What the next manifest writes for it.
  TableManifestTableProvenance provenance = TableManifestTableProvenance::rewritten();
  if (layer_provenance) {
    // A materialized table must carry a fork version other than zero. The check comes after
    // publication, so a zero is reported as an orphaned output; an output without layer provenance
    // skips it and stays marked as rewritten.
    if (layer_provenance->fork_version.get() == 0)
      return std::unexpected(orphaned_published_object_error(
          name, "table rewrite published replacement before provenance validation failed",
          format::FormatError::invalid_value("materialization_fork_version")));
    provenance = TableManifestTableProvenance::materialized(layer_provenance->source_branch_id,
                                                            layer_provenance->fork_version.get());
  }

  return PublishedRewriteOutput{std::move(*owned), object_facts, provenance};
}

// Used when a rewrite with several outputs fails part way: `published` holds those that succeeded,
// `error` what stopped the next. With two published and a third orphaned, the result names all
// three, the earlier ones first, and keeps the third's reason and source.
LifecycleError partial_publish_error(std::span<const PublishedRewriteOutput> published, LifecycleError error) {
  std::vector<std::string> names;
  names.reserve(published.size());
  for (const PublishedRewriteOutput& output : published) names.push_back(output.object_facts.object.text());
  // With nothing published earlier there is nothing to add, so the error keeps its own kind.
  if (names.empty()) return error;
  switch (error.kind()) {
    case LifecycleError::Kind::RewritePublicationOrphaned: {
      const auto own = error.objects();
      names.insert(names.end(), own.begin(), own.end());
      return LifecycleError::rewrite_publication_orphaned(std::move(names), error.reason(), error.source());
    }
    // Keeps its kind instead of being wrapped, so the caller can still recognise a sweep race.
    case LifecycleError::Kind::RewriteOutputRacedSweep: return error;
    // The other kinds become the source of an orphan error, which names the outputs published
    // before the failure.
    default:
      return LifecycleError::rewrite_publication_orphaned(
          std::move(names), "table rewrite partially published outputs before failure",
          core::make_error_source(std::move(error)));
  }
}

// Stops at the first refusal and does not take back the entries already made, so the caller should
// pass a copy it can discard, as record_then_install does.
LifecycleResult<void> record_published_outputs(LifecycleDurableTableCatalog& catalog,
                                               std::span<const PublishedRewriteOutput> outputs) {
  for (const PublishedRewriteOutput& output : outputs)
    MORVEX_TRY(catalog.record_table_with_provenance(output.table.identity(), output.object_facts, output.provenance));
  return {};
}

LifecycleResult<void> verify_output_objects_not_swept(std::span<const ObjectName> objects,
                                                      const InFlightTableOutputs& sweep_in_flight_objects,
                                                      const service::TableObjectService& objects_service) {
  if (objects.empty()) return {};
  // The claims are read before any existence check. In the reverse order, an object claimed,
  // deleted and released between the two looks would pass both. The binary search below relies on
  // the snapshot being sorted by name.
  const std::vector<ObjectName> claimed = sweep_in_flight_objects.snapshot();
  for (const ObjectName& name : objects) {
    // A claimed object counts as lost even if it still exists, since the sweep may delete it at
    // any moment.
    if (std::binary_search(claimed.begin(), claimed.end(), name))
      return std::unexpected(LifecycleError::rewrite_output_raced_sweep(name));
    auto exists = objects_service.object_exists(name);
    // A failed check proves neither presence nor absence, so it is returned as a service error and
    // not as a race.
    if (!exists) return std::unexpected(rewrite_table_service_error(std::move(exists).error()));
    // Catches an object that was deleted before the snapshot and whose claim is no longer listed.
    if (!*exists) return std::unexpected(LifecycleError::rewrite_output_raced_sweep(name));
  }
  return {};
}

// Reduces the outputs to their object names and applies the check above, so both entry points
// follow the same rules; no outputs means success without a lookup.
LifecycleResult<void> verify_rewrite_outputs_not_swept(std::span<const PublishedRewriteOutput> outputs,
                                                       const InFlightTableOutputs& sweep_in_flight_objects,
                                                       const service::TableObjectService& objects_service) {
  std::vector<ObjectName> names;
  names.reserve(outputs.size());
  for (const PublishedRewriteOutput& output : outputs) names.push_back(output.object_facts.object);
  return verify_output_objects_not_swept(names, sweep_in_flight_objects, objects_service);
}

}  // namespace morvex::storage::lifecycle
