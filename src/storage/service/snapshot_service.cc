// Publishing, loading, listing and pruning checkpoint snapshots.
#include "storage/service/snapshot_service.h"

#include <algorithm>

#include "storage/service/durable_cleanup.h"
#include "storage/service/object_publisher.h"
#include "storage/service/quarantine_types.h"

namespace morvex::storage::service {

using backend::BackendCapability;
using backend::BackendErrorKind;
using format::FormatError;

// Publishes, loads, lists and prunes snapshots, each stored as one backend object whose name is
// built from its snapshot id. Publishing encodes a request and decodes the bytes again before
// writing them; loading runs the same decode on what it read and then compares database and codec.
// Pruning takes the ascending list that listing returns and deletes from its low end, collecting
// the result of each deletion in a report. Failures of a whole operation come back as a
// SnapshotServiceError, whose kind picks the message and whose detail fills it in. The functions
// hold no state between calls beyond the backend they work on.
void SnapshotDeleteReport::record_deleted(SnapshotDeleteReport& report, const SnapshotObject& snapshot,
                                          backend::DeleteOutcome outcome) {
  // Each deletion adds one entry to both lists, so outcomes[i] belongs to deleted[i]. Adding to
  // only one of them would break that pairing.
  report.outcomes.push_back({snapshot.object, snapshot.snapshot_id, std::move(outcome)});
  report.deleted.push_back(snapshot);
}

std::string_view name(SnapshotServiceError::Kind kind) {
  // Indexed by the numeric value of the kind, so the names must stand in the order of the
  // enumerators. A kind inserted in the middle of the enum without its name here would shift the
  // names after it.
  static constexpr std::string_view kNames[] = {
      "InvalidSnapshotFact", "UnsupportedCapability", "Layout", "List", "InvalidListedObject",
      "Missing", "Read", "Decode", "Visit", "Encode", "Publish", "InvalidPublishMetadata",
      "CodecMismatch", "DatabaseMismatch", "SnapshotIdMismatch"};
  const auto index = static_cast<size_t>(kind);
  // The 15 names cover indexes 0 to 14; a value from 15 up gives "Unknown" instead of a read past
  // the array.
  return index < std::size(kNames) ? kNames[index] : "Unknown";
}

SnapshotServiceError SnapshotServiceError::invalid_snapshot_fact(uint64_t snapshot_id, std::string_view field) {
  return SnapshotServiceError(Kind::InvalidSnapshotFact, Detail{.snapshot_id = snapshot_id, .field = field});
}
SnapshotServiceError SnapshotServiceError::unsupported_capability(backend::BackendCapability capability) {
  return SnapshotServiceError(Kind::UnsupportedCapability, Detail{.capability = capability});
}
SnapshotServiceError SnapshotServiceError::layout(LayoutError source) {
  return SnapshotServiceError(Kind::Layout, Detail{.source = std::move(source)});
}
SnapshotServiceError SnapshotServiceError::list(backend::BackendError source) {
  return SnapshotServiceError(Kind::List, Detail{.source = std::move(source)});
}
SnapshotServiceError SnapshotServiceError::invalid_listed_object(const ObjectName& object,
                                                                 backend::BackendError source) {
  return SnapshotServiceError(Kind::InvalidListedObject, Detail{.object = object.text(), .source = std::move(source)});
}
// Carries no source: the load path turns the backend's NotFound into this kind, and the kind says
// all there is to say.
SnapshotServiceError SnapshotServiceError::missing(const ObjectName& object, uint64_t snapshot_id) {
  return SnapshotServiceError(Kind::Missing, Detail{.object = object.text(), .snapshot_id = snapshot_id});
}
SnapshotServiceError SnapshotServiceError::read(const ObjectName& object, uint64_t snapshot_id,
                                                backend::BackendError source) {
  return SnapshotServiceError(Kind::Read,
                              Detail{.object = object.text(), .snapshot_id = snapshot_id, .source = std::move(source)});
}
SnapshotServiceError SnapshotServiceError::decode(const ObjectName& object, uint64_t snapshot_id, FormatError source) {
  return SnapshotServiceError(Kind::Decode,
                              Detail{.object = object.text(), .snapshot_id = snapshot_id, .source = source});
}
// Holds the same detail as decode but under its own kind, so a failed section visit can be told
// from a container that did not decode.
SnapshotServiceError SnapshotServiceError::visit(const ObjectName& object, uint64_t snapshot_id, FormatError source) {
  return SnapshotServiceError(Kind::Visit,
                              Detail{.object = object.text(), .snapshot_id = snapshot_id, .source = source});
}
SnapshotServiceError SnapshotServiceError::encode(const ObjectName& object, uint64_t snapshot_id, FormatError source) {
  return SnapshotServiceError(Kind::Encode,
                              Detail{.object = object.text(), .snapshot_id = snapshot_id, .source = source});
}
// The object name is not stored, so the message identifies the snapshot by id alone.
SnapshotServiceError SnapshotServiceError::publish(uint64_t snapshot_id, backend::PublishError source) {
  return SnapshotServiceError(Kind::Publish, Detail{.snapshot_id = snapshot_id, .source = std::move(source)});
}
SnapshotServiceError SnapshotServiceError::invalid_publish_metadata(const ObjectName& object, uint64_t snapshot_id,
                                                                    std::string_view field) {
  return SnapshotServiceError(Kind::InvalidPublishMetadata,
                              Detail{.object = object.text(), .snapshot_id = snapshot_id, .field = field});
}
SnapshotServiceError SnapshotServiceError::codec_mismatch(const ObjectName& object, uint64_t snapshot_id,
                                                          std::string expected, std::string actual) {
  return SnapshotServiceError(Kind::CodecMismatch, Detail{.object = object.text(),
                                                          .snapshot_id = snapshot_id,
                                                          .expected = std::move(expected),
                                                          .actual = std::move(actual)});
}
// Both ids are turned into text here, which lets database, codec and snapshot id mismatches share
// the same expected and actual fields.
SnapshotServiceError SnapshotServiceError::database_mismatch(const ObjectName& object, uint64_t snapshot_id,
                                                             const SnapshotDatabaseId& expected,
                                                             const SnapshotDatabaseId& actual) {
  return SnapshotServiceError(Kind::DatabaseMismatch, Detail{.object = object.text(),
                                                             .snapshot_id = snapshot_id,
                                                             .expected = database_id_text(expected),
                                                             .actual = database_id_text(actual)});
}
// Both ids travel as decimal text in expected and actual. The snapshot_id field is not set, so
// read the requested id from expected.
SnapshotServiceError SnapshotServiceError::snapshot_id_mismatch(const ObjectName& object, uint64_t expected,
                                                                uint64_t actual) {
  return SnapshotServiceError(
      Kind::SnapshotIdMismatch,
      Detail{.object = object.text(), .expected = std::to_string(expected), .actual = std::to_string(actual)});
}

std::string SnapshotServiceError::to_string() const {
  const Detail& d = error_.payload();
  const std::string id = std::to_string(d.snapshot_id);
  // The source text is built before the switch for whichever alternative is held. Kinds without a
  // source hold monostate and get an empty string, which their messages do not use.
  const std::string src = std::visit(
      [](const auto& e) -> std::string {
        // The branch must be resolved at compile time because monostate has no to_string. A new
        // alternative in the source variant needs a to_string member, or this visitor stops
        // compiling.
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
          return {};
        } else {
          return e.to_string();
        }
      },
      d.source);
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new kind without a message. The return after the switch serves only values outside the listed
  // cases.
  switch (kind()) {
    case Kind::InvalidSnapshotFact: return "snapshot " + id + " has invalid fact " + std::string(d.field);
    case Kind::UnsupportedCapability: return "backend does not support " + backend::to_string(d.capability);
    case Kind::Layout: return "failed to build snapshot object name: " + src;
    case Kind::List: return "failed to list snapshot objects: " + src;
    case Kind::InvalidListedObject: return "snapshot listing contains invalid object " + d.object + ": " + src;
    case Kind::Missing: return "snapshot " + id + " object " + d.object + " is missing";
    case Kind::Read: return "failed to read snapshot " + id + " object " + d.object + ": " + src;
    case Kind::Decode: return "failed to decode snapshot " + id + " object " + d.object + ": " + src;
    case Kind::Visit: return "snapshot " + id + " object " + d.object + " section visit failed: " + src;
    case Kind::Encode: return "failed to encode snapshot " + id + " object " + d.object + ": " + src;
    case Kind::Publish: return "failed to publish snapshot " + id + ": " + src;
    case Kind::InvalidPublishMetadata:
      return "snapshot " + id + " object " + d.object + " has invalid publish metadata " + std::string(d.field);
    case Kind::CodecMismatch:
      return "snapshot " + id + " object " + d.object + " codec mismatch: expected " + d.expected + ", found " +
             d.actual;
    case Kind::DatabaseMismatch:
      return "snapshot " + id + " object " + d.object + " database mismatch: expected " + d.expected + ", found " +
             d.actual;
    case Kind::SnapshotIdMismatch:
      return "snapshot object " + d.object + " id mismatch: expected " + d.expected + ", found " + d.actual;
  }
  return "snapshot service error";
}

std::string SnapshotServiceError::debug_string() const {
  return "SnapshotServiceError::" + std::string(name(kind())) + " { " + backend::debug_quote(to_string()) + " }";
}

// Checks what can be judged from the bytes and the requested id alone: the format, the id and the
// watermark. Database and codec are left to the caller. Both publishing and loading pass through
// here, so a rule added here also decides which snapshots may be written.
Result<SnapshotContainer, SnapshotServiceError> decode_snapshot(const ObjectName& object, uint64_t snapshot_id,
                                                                format::ByteSpan bytes) {
  auto container = format::snapshot::decode_snapshot_container(bytes);
  if (!container) return std::unexpected(SnapshotServiceError::decode(object, snapshot_id, container.error()));
  // Ties the content to the name it was stored under. If the object for snapshot 7 holds a
  // container with id 8, the error reads expected 7, found 8.
  if (container->snapshot_id != snapshot_id) {
    return std::unexpected(SnapshotServiceError::snapshot_id_mismatch(object, snapshot_id, container->snapshot_id));
  }
  // A zero watermark found in bytes is reported as a decode error; the same zero in a create
  // request is an invalid fact.
  if (container->snapshot_watermark == 0) {
    return std::unexpected(
        SnapshotServiceError::decode(object, snapshot_id, FormatError::invalid_value("snapshot_watermark")));
  }
  return std::move(*container);
}

namespace {

Result<ObjectName, SnapshotServiceError> snapshot_name(uint64_t snapshot_id) {
  auto name = ObjectLayout::snapshot(snapshot_id);
  if (!name) return std::unexpected(SnapshotServiceError::layout(std::move(name).error()));
  return std::move(*name);
}

}  // namespace

// Everything that can be refused locally is refused before the backend is asked to write: the two
// facts, the name, the codec id, the encoding and the trial decode.
Result<SnapshotWrite, SnapshotServiceError> SnapshotService::publish_create(SnapshotCreateRequest request) const {
  const uint64_t id = request.snapshot_id;
  if (id == 0) return std::unexpected(SnapshotServiceError::invalid_snapshot_fact(0, "snapshot_id"));
  if (request.snapshot_watermark == 0)
    return std::unexpected(SnapshotServiceError::invalid_snapshot_fact(id, "snapshot_watermark"));
  // Built ahead of the codec check because the encode errors below name the object.
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, snapshot_name(id));
  if (auto valid = format::snapshot::validate_codec_id(request.codec_id); !valid) {
    return std::unexpected(SnapshotServiceError::encode(name, id, valid.error()));
  }
  // The codec id and sections are moved out of the request here, so checks that read them from the
  // request must come earlier.
  SnapshotContainer container{std::move(request.codec_id), id, request.snapshot_watermark, request.created_at,
                              request.database_id, std::move(request.sections)};
  auto bytes = format::snapshot::encode_snapshot_container(container);
  if (!bytes) return std::unexpected(SnapshotServiceError::encode(name, id, bytes.error()));
  // A snapshot that would not load is never published.
  MORVEX_ASSIGN_OR_RETURN(SnapshotContainer decoded, decode_snapshot(name, id, *bytes));
  auto outcome = ObjectPublisher::publish_durable(backend_, name, *bytes, backend::PublishMode::CreateOnly);
  // A publish error does not prove that the object is absent, since some publish failures may come
  // after it became visible.
  if (!outcome) return std::unexpected(SnapshotServiceError::publish(id, std::move(outcome).error()));
  // Runs after the publish reported success. An error from here therefore does not mean that
  // nothing was written, and no attempt is made to remove the object.
  if (auto checked = validate_publish_outcome(name, bytes->size(), *outcome); !checked) {
    return std::unexpected(SnapshotServiceError::invalid_publish_metadata(name, id, checked.error().field));
  }
  // The caller gets the container decoded from the published bytes, not the one built from the
  // request.
  return SnapshotWrite{std::move(decoded), std::move(*outcome)};
}

// The database is compared before the codec, so a snapshot that differs in both is reported as a
// database mismatch.
Result<SnapshotContainer, SnapshotServiceError> SnapshotService::load_required_for_codec(
    uint64_t snapshot_id, const SnapshotDatabaseId& database_id, std::string_view codec_id) const {
  if (snapshot_id == 0) return std::unexpected(SnapshotServiceError::invalid_snapshot_fact(0, "snapshot_id"));
  MORVEX_ASSIGN_OR_RETURN(ObjectName name, snapshot_name(snapshot_id));
  if (!backend_.capabilities().contains(BackendCapability::ReadObject)) {
    return std::unexpected(SnapshotServiceError::unsupported_capability(BackendCapability::ReadObject));
  }
  auto bytes = backend_.read_object(name);
  if (!bytes) {
    // NotFound gets its own kind so that callers can tell an absent snapshot from one that could
    // not be read.
    if (bytes.error().kind() == BackendErrorKind::NotFound)
      return std::unexpected(SnapshotServiceError::missing(name, snapshot_id));
    return std::unexpected(SnapshotServiceError::read(name, snapshot_id, std::move(bytes).error()));
  }
  MORVEX_ASSIGN_OR_RETURN(SnapshotContainer container, decode_snapshot(name, snapshot_id, *bytes));
  if (container.database_id != database_id) {
    return std::unexpected(
        SnapshotServiceError::database_mismatch(name, snapshot_id, database_id, container.database_id));
  }
  if (container.codec_id != codec_id) {
    return std::unexpected(
        SnapshotServiceError::codec_mismatch(name, snapshot_id, std::string(codec_id), container.codec_id));
  }
  return container;
}

// Returns snapshots by ascending id. One malformed name fails the whole listing instead of being
// dropped, so a caller such as pruning does not act on a partial list.
Result<std::vector<SnapshotObject>, SnapshotServiceError> SnapshotService::list_snapshots() const {
  if (!backend_.capabilities().contains(BackendCapability::ListPrefix)) {
    return std::unexpected(SnapshotServiceError::unsupported_capability(BackendCapability::ListPrefix));
  }
  auto prefix = object_prefix({family_word(ObjectFamily::Snapshots)});
  if (!prefix) return std::unexpected(SnapshotServiceError::layout(std::move(prefix).error()));
  auto listed = backend_.list_prefix(*prefix);
  if (!listed) return std::unexpected(SnapshotServiceError::list(std::move(listed).error()));
  std::vector<SnapshotObject> snapshots;
  for (ObjectName& name : *listed) {
    auto classified = ObjectLayout::classify_snapshot_object(name);
    // Classification has three results: an error, an empty optional for a name that is not a
    // snapshot, which is skipped, and an id.
    if (classified && !classified->has_value()) continue;
    // The error test must come first, as the second operand dereferences the result. Id 0 is
    // rejected because publishing and loading refuse it too.
    if (!classified || **classified == 0) {
      return std::unexpected(SnapshotServiceError::invalid_listed_object(
          name, backend::BackendError(BackendErrorKind::InvalidObjectName, "invalid snapshot object name in listing")));
    }
    snapshots.push_back({std::move(name), **classified});
  }
  // Pruning depends on this order: it treats the front of the list as the snapshots to delete
  // first.
  std::stable_sort(snapshots.begin(), snapshots.end(),
                   [](const SnapshotObject& a, const SnapshotObject& b) { return a.snapshot_id < b.snapshot_id; });
  return snapshots;
}

// Keeps the highest ids up to the retain count, plus the live snapshot wherever it stands. With
// ids 3, 5, 8, 9, retain 2 and live 3, the candidates are 3 and 5; 3 is kept as live, 5 is
// deleted, and 8 and 9 are kept.
Result<SnapshotDeleteReport, SnapshotServiceError> SnapshotService::prune_snapshots(std::optional<uint64_t> live,
                                                                                    uint64_t retain) const {
  // No live snapshot is expressed by an empty optional, not by 0.
  if (live && *live == 0) return std::unexpected(SnapshotServiceError::invalid_snapshot_fact(0, "snapshot_id"));
  if (!backend_.capabilities().contains(BackendCapability::DeleteObject)) {
    return std::unexpected(SnapshotServiceError::unsupported_capability(BackendCapability::DeleteObject));
  }
  MORVEX_ASSIGN_OR_RETURN(std::vector<SnapshotObject> snapshots, list_snapshots());
  // A retain of 0 counts as 1, so the snapshot with the highest id is not a candidate for
  // deletion.
  const uint64_t keep = std::max<uint64_t>(retain, 1);
  // The comparison guards the unsigned subtraction: with 2 snapshots and keep 5 it gives 0, where
  // 2 - 5 would wrap to a huge count and make every snapshot a candidate.
  const size_t candidates = snapshots.size() > keep ? snapshots.size() - keep : 0;
  SnapshotDeleteReport report;
  for (size_t i = 0; i < snapshots.size(); ++i) {
    const SnapshotObject& snapshot = snapshots[i];
    // A live snapshot among the candidates does not shift the boundary, so one more than the keep
    // count can remain.
    if (i >= candidates || (live && snapshot.snapshot_id == *live)) {
      report.retained.push_back(snapshot);
      continue;
    }
    auto deleted = backend_.delete_object(snapshot.object);
    if (deleted) {
      // A removal that is not durable could be undone by a crash, so it is reported as a failure
      // although the delete call succeeded. An object that was already absent needs no durability.
      if (deleted->already_absent || deleted->durability == backend::PublishDurability::Durable) {
        SnapshotDeleteReport::record_deleted(report, snapshot, std::move(*deleted));
      } else {
        report.failures.push_back({snapshot.object, snapshot.snapshot_id, durable_cleanup_failure(snapshot.object)});
      }
    } else if (deleted.error().source().kind() == BackendErrorKind::NotFound) {
      // NotFound means the goal is already met, so it is recorded as a deletion with a made-up
      // outcome marked already absent. NonDurable fits, as this call removed nothing.
      SnapshotDeleteReport::record_deleted(
          report, snapshot, backend::DeleteOutcome{snapshot.object, true, backend::PublishDurability::NonDurable});
    } else {
      // A failed deletion is noted and the loop goes on with the next candidate.
      report.failures.push_back({snapshot.object, snapshot.snapshot_id, std::move(deleted).error()});
    }
  }
  // Success here means that the pass ran to its end, not that each candidate is gone; callers must
  // look at failures.
  return report;
}

}  // namespace morvex::storage::service
