// The four data reads of the runtime object. None takes the runtime lock:
// each loads the published visible version and then the branch's published
// view, and works on that immutable view. A read bound (commit version or
// commit timestamp) is resolved against the branch's timeline; a bound above
// the loaded visible version reads at the visible version.
#include <algorithm>
#include <utility>

#include "storage/api/map_lower_error.h"
#include "storage/api/runtime_access.h"
#include "storage/api/storage_read_request.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_timeline_query.h"
#include "storage/branch/branch_key_history.h"
#include "storage/branch/branch_point_read.h"
#include "storage/branch/branch_scan.h"
#include "storage/branch/branch_scan_bounds.h"

namespace morvex::storage::api {

namespace {

using branch::BranchReadBound;
using branch::BranchReadView;
using storage::commit::CommitTimelineView;

ApiResult<StorageSpaceId> storage_space_of(const StorageSpaceBytes& bytes) {
  if (bytes.size() != 1) {
    return std::unexpected(
        StorageApiError::invalid_argument("storage_space", "storage space must be a single engine-owned byte"));
  }
  if (bytes.front() < StorageSpaceId::kFirstEngine) {
    return std::unexpected(
        StorageApiError::invalid_argument("storage_space", "storage space must use an engine-owned id"));
  }
  return StorageSpaceId(bytes.front());
}

// Takes the key by value: a request the read owns hands its key over rather
// than have it copied.
ApiResult<PhysicalKey> physical_key(const core::BranchId& branch_id, const StorageSpaceBytes& storage_space,
                                    StorageKey key) {
  MORVEX_ASSIGN_OR_RETURN(StorageSpaceId space, storage_space_of(storage_space));
  auto physical = PhysicalKey::create(branch_id, SpaceName::from_static(SpaceName::kApi), space, std::move(key));
  MORVEX_CHECK(physical.has_value(), "the api space name is a valid space name");
  return std::move(physical).value();
}

// Builds the answer of an expiring row in `out`, where the caller wants it:
// a point read's answer is then never moved on its way out.
ApiResult<void> fill_read_row(StorageRow&& row, std::optional<StorageReadRow>& out) {
  if (row.physical_key.user_key().empty()) {
    return std::unexpected(StorageApiError::invalid_argument("key", "component must not be empty"));
  }
  StorageReadRow& r = out.emplace();
  r.expiry = row.expiry.get() != 0 ? std::optional(row.expiry.get()) : std::nullopt;
  r.storage_space = row.physical_key.storage_space();
  r.key = std::move(row.physical_key).into_user_key();
  if (!row.is_tombstone) r.value = std::move(row.value);
  r.commit_version = row.commit_version;
  r.timestamp = row.timestamp.get();
  r.is_tombstone = row.is_tombstone;
  return {};
}

ApiResult<StorageReadRow> read_row_from_storage(StorageRow&& row) {
  std::optional<StorageReadRow> out;
  MORVEX_TRY(fill_read_row(std::move(row), out));
  return std::move(*out);
}

// Whether a live row had expired by the resolved timestamp.
bool expired_at(const StorageRow& row, std::optional<uint64_t> timestamp) {
  return timestamp && !row.is_tombstone && row.expiry.get() != 0 && row.expiry.get() <= *timestamp;
}

// Timeline lookups through `view` when its index cannot answer: derive the
// timeline from the branch's rows once and offer it to the index.
ApiResult<CommitTimelineView> derived_and_seeded(const BranchReadView& view) {
  MORVEX_ASSIGN_OR_RETURN(CommitTimelineView derived, timeline_view_from_read_view(view));
  if (view.timeline() && view.timeline()->timeline != nullptr) {
    seed_retained_timeline(*view.timeline()->timeline, derived.by_version());
  }
  return derived;
}

ApiResult<ResolvedReadBound> resolve_version_bound(const BranchReadView& view, core::CommitVersion version) {
  const core::BranchId& branch_id = view.branch_id();
  if (view.retained_history_floor() && version < *view.retained_history_floor()) {
    return std::unexpected(StorageApiError::retained_history_unavailable(
        branch_id, "commit version was pruned below the retained history floor"));
  }
  std::optional<core::Timestamp> timestamp;
  const auto& attached = view.timeline();
  bool answered = false;
  if (attached && attached->timeline != nullptr) {
    const TimelineVersionAnswer answer = attached->timeline->timestamp_for_version(version, view.timeline_bound());
    if (answer.kind != TimelineVersionAnswerKind::CannotAnswer) {
      answered = true;
      if (answer.kind == TimelineVersionAnswerKind::Found) timestamp = answer.commit_timestamp;
    }
  }
  if (!answered) {
    MORVEX_ASSIGN_OR_RETURN(CommitTimelineView derived, derived_and_seeded(view));
    timestamp = derived.timestamp_for_version(version);
  }
  if (!timestamp) {
    return std::unexpected(
        StorageApiError::retained_history_unavailable(branch_id, "commit version is outside retained timeline history"));
  }
  return ResolvedReadBound{timestamp->get(), version};
}

ApiResult<ResolvedReadBound> resolve_timestamp_bound(const BranchReadView& view, uint64_t t) {
  const core::BranchId& branch_id = view.branch_id();
  enum class Position { Before, Within, After } position = Position::Before;
  core::CommitVersion found_version;
  uint64_t found_timestamp = 0;

  const auto& attached = view.timeline();
  bool answered = false;
  if (attached && attached->timeline != nullptr) {
    const TimelineInstantLookup lookup =
        attached->timeline->lookup_at_or_before(core::Timestamp(t), view.timeline_bound());
    switch (lookup.kind) {
      case TimelineInstantLookupKind::Unavailable: break;
      case TimelineInstantLookupKind::Empty:
      case TimelineInstantLookupKind::BeforeFirst: answered = true; position = Position::Before; break;
      case TimelineInstantLookupKind::AfterLast: answered = true; position = Position::After; break;
      case TimelineInstantLookupKind::Found:
        answered = true;
        position = Position::Within;
        found_version = lookup.entry->commit_version;
        found_timestamp = lookup.entry->commit_timestamp.get();
        break;
    }
  }
  if (!answered) {
    MORVEX_ASSIGN_OR_RETURN(CommitTimelineView derived, derived_and_seeded(view));
    const storage::commit::TimelineLookup lookup = derived.version_at_or_before(core::Timestamp(t));
    switch (lookup.position) {
      case storage::commit::TimelinePosition::Empty:
      case storage::commit::TimelinePosition::BeforeEarliest: position = Position::Before; break;
      case storage::commit::TimelinePosition::AfterLatest: position = Position::After; break;
      case storage::commit::TimelinePosition::Within:
        position = Position::Within;
        found_version = lookup.entry->version;
        found_timestamp = lookup.entry->timestamp.get();
        break;
    }
  }
  if (position == Position::Before) {
    return std::unexpected(
        StorageApiError::timestamp_history_unavailable(branch_id, "timestamp is before retained timeline history"));
  }
  if (position == Position::After) {
    return std::unexpected(StorageApiError::timestamp_history_unavailable(
        branch_id, "timestamp is after latest retained timeline history"));
  }
  if (view.retained_history_floor() && found_version < *view.retained_history_floor()) {
    return std::unexpected(StorageApiError::timestamp_history_unavailable(
        branch_id, "timestamp resolves to a version pruned below the retained history floor"));
  }
  return ResolvedReadBound{found_timestamp, found_version};
}

ApiResult<ResolvedReadBound> resolve_read_bound(const BranchReadView& view,
                                                const std::optional<StorageReadBound>& bound) {
  if (!bound) return ResolvedReadBound{};
  if (bound->kind == StorageReadBound::Kind::Version) return resolve_version_bound(view, core::CommitVersion(bound->value));
  return resolve_timestamp_bound(view, bound->value);
}

// The version the branch read path is asked for.
core::CommitVersion bound_version(core::CommitVersion visible, const ResolvedReadBound& resolved) {
  return resolved.version ? std::min(visible, *resolved.version) : visible;
}

// A deleted key at the bound: the newest history row at or below the bound
// version, when it is a tombstone.
ApiResult<std::optional<StorageReadRow>> visible_tombstone_at_bound(const BranchReadView& view,
                                                                    const PhysicalKey& key,
                                                                    core::CommitVersion version) {
  auto history = branch::collect_history(view, key, branch::BranchHistoryOptions{}, std::nullopt);
  if (!history) return std::unexpected(branch_error(std::move(history).error()));
  for (branch::BranchHistoryRow& row : *history) {  // newest first
    if (row.row.commit_version > version) continue;
    if (!row.row.is_tombstone) return std::nullopt;
    MORVEX_ASSIGN_OR_RETURN(StorageReadRow converted, read_row_from_storage(std::move(row.row)));
    return converted;
  }
  return std::nullopt;
}

// Turns the branch scan's rows into what a range or prefix read returns, as they
// are found: the scan limit caps the rows the branch scan hands over, rows
// expired by the read's timestamp are dropped, the limit caps what `deliver`
// gets. Rows past a cap are still read, so a failure further on fails the read
// as it always did, but nothing of them is converted. A row the API cannot
// return is remembered; the read then fails with it unless the scan itself
// fails. `deliver` answers false to end the read early.
template <class Deliver>
class ApiScanSink final : public branch::BranchScanSink {
 public:
  ApiScanSink(std::optional<uint64_t> limit, std::optional<uint64_t> scan_limit, std::optional<uint64_t> timestamp,
              Deliver deliver)
      : limit_(limit), scan_limit_(scan_limit), timestamp_(timestamp), deliver_(std::move(deliver)) {}

  bool accept(const branch::BranchScanRow& row, const branch::BranchRowSource&) override {
    if (scan_limit_ && scanned_ >= *scan_limit_) return true;
    ++scanned_;
    if (failure_ || (limit_ && delivered_ >= *limit_)) return true;
    if (timestamp_ && !row.is_tombstone() && row.expiry().get() != 0 && row.expiry().get() <= *timestamp_) return true;
    const std::span<const uint8_t> key = row.user_key(key_scratch_);
    if (key.empty()) {
      failure_ = StorageApiError::invalid_argument("key", "component must not be empty");
      return true;
    }
    ++delivered_;
    return deliver_(row, key);
  }

  // The read's outcome once the branch scan returned `scanned`.
  ApiResult<void> finish(Result<void, branch::BranchRuntimeError> scanned) {
    if (!scanned) return std::unexpected(branch_error(std::move(scanned).error()));
    if (failure_) return std::unexpected(std::move(*failure_));
    return {};
  }

 private:
  std::optional<uint64_t> limit_;
  std::optional<uint64_t> scan_limit_;
  std::optional<uint64_t> timestamp_;
  Deliver deliver_;
  uint64_t scanned_ = 0;
  uint64_t delivered_ = 0;
  std::optional<StorageApiError> failure_;
  std::vector<uint8_t> key_scratch_;  // a user key with escaped bytes, decoded
};

// The owned row of a lent one (`key` its user key): its key and value are the only copies a
// collected read makes.
StorageReadRow owned_read_row(const branch::BranchScanRow& row, std::span<const uint8_t> key) {
  StorageReadRow out;
  out.expiry = row.expiry().get() != 0 ? std::optional(row.expiry().get()) : std::nullopt;
  out.storage_space = row.storage_space();
  out.key.assign(key.begin(), key.end());
  if (!row.is_tombstone()) out.value.emplace(row.value().begin(), row.value().end());
  out.commit_version = row.commit_version();
  out.timestamp = row.timestamp().get();
  out.is_tombstone = row.is_tombstone();
  return out;
}

StorageReadRowRef borrowed_read_row(const branch::BranchScanRow& row, std::span<const uint8_t> key) {
  return StorageReadRowRef{
      .expiry = row.expiry().get() != 0 ? std::optional(row.expiry().get()) : std::nullopt,
      .storage_space = row.storage_space(),
      .key = key,
      .value = row.value(),
      .commit_version = row.commit_version(),
      .timestamp = row.timestamp().get(),
      .is_tombstone = row.is_tombstone(),
  };
}

// One range or prefix read at the published view, rows handed to `deliver`. Without a read bound
// (and a scan limit) the branch scan itself stops at the limit; with one it reads every row in
// bounds at the resolved version, as the caps apply after expiry.
template <class Deliver>
ApiResult<void> scan_published(const detail::PublishedRead& read, const branch::BranchScanBounds& bounds,
                               const std::optional<StorageReadBound>& read_bound, std::optional<uint64_t> limit,
                               std::optional<uint64_t> scan_limit, Deliver deliver) {
  const BranchReadView& view = *read.view;
  if (!scan_limit && !read_bound) {
    if (limit && *limit == 0) return {};
    ApiScanSink<Deliver> sink(limit, std::nullopt, std::nullopt, std::move(deliver));
    return sink.finish(branch::scan_including_tombstones_into(
        view, bounds, BranchReadBound::at_version(read.visible), std::nullopt, limit, sink));
  }
  MORVEX_ASSIGN_OR_RETURN(ResolvedReadBound resolved, resolve_read_bound(view, read_bound));
  if (limit && *limit == 0) return {};
  ApiScanSink<Deliver> sink(limit, scan_limit, resolved.timestamp, std::move(deliver));
  return sink.finish(branch::scan_including_tombstones_into(
      view, bounds, BranchReadBound::at_version(bound_version(read.visible, resolved)), std::nullopt, std::nullopt,
      sink));
}

// The branch bounds of a range read.
ApiResult<branch::BranchScanBounds> range_bounds(const ScanReadRequest& request) {
  MORVEX_ASSIGN_OR_RETURN(StorageSpaceId space, storage_space_of(request.storage_space));
  const auto& start = request.range.start();
  const auto& end = request.range.end();
  auto bounds = branch::BranchScanBounds::range(
      request.branch_id, SpaceName::kApi, space,
      start ? table::TableKeyBound::included(*start) : table::TableKeyBound::unbounded(),
      end ? table::TableKeyBound::excluded(*end) : table::TableKeyBound::unbounded());
  if (!bounds) return std::unexpected(branch_error(std::move(bounds).error()));
  return std::move(*bounds);
}

// A limit of 0 reads nothing at all.
bool zero_limit(std::optional<uint64_t> limit) { return limit && *limit == 0; }

}  // namespace

ApiResult<ScanRange> ScanRange::create(std::optional<StorageKey> start, std::optional<StorageKey> end) {
  if (start && end && !(*start < *end)) {
    return std::unexpected(StorageApiError::invalid_argument("range", "range start must be less than range end"));
  }
  return ScanRange(std::move(start), std::move(end));
}

std::tuple<StorageKey, std::optional<std::vector<uint8_t>>, core::CommitVersion, uint64_t, bool>
StorageReadRow::into_read_parts() && {
  return {std::move(key), std::move(value), commit_version, timestamp, is_tombstone};
}

namespace {

// The point read of `request` at `runtime`'s published view, its answer (if
// any) built in `out`.
ApiResult<void> read_point_into(const StorageRuntime& runtime, PointReadRequest& request,
                                std::optional<StorageReadRow>& out) {
  MORVEX_ASSIGN_OR_RETURN(PhysicalKey key,
                          physical_key(request.branch_id, request.storage_space, std::move(request.key)));
  MORVEX_ASSIGN_OR_RETURN(detail::PublishedRead read, detail::open_published_read(runtime, request.branch_id));
  const BranchReadView& view = *read.view;

  if (!request.read_bound) {
    auto found = branch::read_point_or_tombstone(view, key, BranchReadBound::at_version(read.visible));
    if (!found) return std::unexpected(branch_error(std::move(found).error()));
    if (!*found) return {};
    return fill_read_row(std::move((*found)->row), out);
  }

  MORVEX_ASSIGN_OR_RETURN(ResolvedReadBound resolved, resolve_read_bound(view, request.read_bound));
  const core::CommitVersion version = bound_version(read.visible, resolved);
  auto found = branch::read_point(view, key, BranchReadBound::at_version(version));
  if (!found) return std::unexpected(branch_error(std::move(found).error()));
  if (*found) {
    if (expired_at((*found)->row, resolved.timestamp)) return {};
    return fill_read_row(std::move((*found)->row), out);
  }
  MORVEX_ASSIGN_OR_RETURN(out, visible_tombstone_at_bound(view, key, version));
  return {};
}

}  // namespace

ApiResult<std::optional<StorageReadRow>> StorageRuntime::read_point(PointReadRequest request) const {
  // Every path returns `out`, so the answer is built in the caller's place.
  ApiResult<std::optional<StorageReadRow>> out(std::in_place);
  if (ApiResult<void> done = read_point_into(*this, request, *out); !done)
    out = std::unexpected(std::move(done).error());
  return out;
}

ApiResult<std::vector<uint8_t>> StorageRuntime::read_latest_live(const LatestLiveReadRequest& request) const {
  // In the point read's order: the space is judged before the runtime is.
  if (request.keys.empty()) return std::vector<uint8_t>();
  MORVEX_TRY(storage_space_of(request.storage_space));
  MORVEX_ASSIGN_OR_RETURN(detail::PublishedRead read, detail::open_published_read(*this, request.branch_id));
  const BranchReadView& view = *read.view;
  const BranchReadBound bound = BranchReadBound::at_version(read.visible);
  std::vector<uint8_t> live;
  live.reserve(request.keys.size());
  for (std::span<const uint8_t> user_key : request.keys) {
    MORVEX_ASSIGN_OR_RETURN(PhysicalKey key, physical_key(request.branch_id, request.storage_space,
                                                          StorageKey(user_key.begin(), user_key.end())));
    auto found = branch::read_point_or_tombstone(view, key, bound);
    if (!found) return std::unexpected(branch_error(std::move(found).error()));
    // The point read refuses a found row of an empty user key; so does this.
    if (*found && key.user_key().empty()) {
      return std::unexpected(StorageApiError::invalid_argument("key", "component must not be empty"));
    }
    live.push_back(*found && !(*found)->row.is_tombstone ? 1 : 0);
  }
  return live;
}

ApiResult<ScanReadOutcome> StorageRuntime::scan_range(ScanReadRequest request) const {
  MORVEX_ASSIGN_OR_RETURN(branch::BranchScanBounds bounds, range_bounds(request));
  MORVEX_ASSIGN_OR_RETURN(detail::PublishedRead read, detail::open_published_read(*this, request.branch_id));
  ScanReadOutcome outcome;
  MORVEX_TRY(scan_published(read, bounds, request.read_bound, request.limit, std::nullopt,
                            [&](const branch::BranchScanRow& row, std::span<const uint8_t> key) {
                              outcome.rows.push_back(owned_read_row(row, key));
                              return true;
                            }));
  return outcome;
}

ApiResult<void> StorageRuntime::scan_range_each(ScanReadRequest request, const StorageRowVisitor& visit) const {
  MORVEX_ASSIGN_OR_RETURN(branch::BranchScanBounds bounds, range_bounds(request));
  MORVEX_ASSIGN_OR_RETURN(detail::PublishedRead read, detail::open_published_read(*this, request.branch_id));
  return scan_published(read, bounds, request.read_bound, request.limit, std::nullopt,
                        [&](const branch::BranchScanRow& row, std::span<const uint8_t> key) {
                          return visit(borrowed_read_row(row, key));
                        });
}

ApiResult<ScanReadOutcome> StorageRuntime::scan_prefix(PrefixScanReadRequest request) const {
  MORVEX_ASSIGN_OR_RETURN(PhysicalKey key, physical_key(request.branch_id, request.storage_space, request.prefix));
  MORVEX_ASSIGN_OR_RETURN(detail::PublishedRead read, detail::open_published_read(*this, request.branch_id));
  const branch::BranchScanBounds bounds = branch::BranchScanBounds::prefix(key);
  ScanReadOutcome outcome;
  MORVEX_TRY(scan_published(read, bounds, request.read_bound, request.limit, request.scan_limit,
                            [&](const branch::BranchScanRow& row, std::span<const uint8_t> key) {
                              outcome.rows.push_back(owned_read_row(row, key));
                              return true;
                            }));
  return outcome;
}

ApiResult<ScanReadOutcome> StorageRuntime::read_history(HistoryReadRequest request) const {
  MORVEX_ASSIGN_OR_RETURN(detail::PublishedRead read, detail::open_published_read(*this, request.branch_id));
  MORVEX_ASSIGN_OR_RETURN(PhysicalKey key, physical_key(request.branch_id, request.storage_space, request.key));
  const BranchReadView& view = *read.view;
  if (request.before_version) MORVEX_TRY(require_version_retained(view, *request.before_version));
  if (zero_limit(request.limit)) return ScanReadOutcome{};

  const branch::BranchHistoryOptions options{
      .before_version = request.before_version, .limit = request.limit, .include_tombstones = request.include_tombstones};
  auto rows = branch::collect_history(view, key, options, read.visible);
  if (!rows) return std::unexpected(branch_error(std::move(rows).error()));
  ScanReadOutcome outcome;
  outcome.rows.reserve(rows->size());
  for (const branch::BranchHistoryRow& row : *rows) {
    MORVEX_ASSIGN_OR_RETURN(StorageReadRow converted, read_row_from_storage(StorageRow(row.row)));
    outcome.rows.push_back(std::move(converted));
  }
  return outcome;
}

std::string debug_string(const StorageReadRow& row) {
  std::string out = "StorageReadRow { storage_space: " + std::to_string(row.storage_space.get()) +
                    ", key_len: " + std::to_string(row.key.size()) +
                    ", value_len: " + (row.value ? std::to_string(row.value->size()) : std::string("none")) +
                    ", commit_version: " + std::to_string(row.commit_version.get()) +
                    ", timestamp: " + std::to_string(row.timestamp) +
                    ", expiry: " + (row.expiry ? std::to_string(*row.expiry) : std::string("none")) +
                    ", is_tombstone: " + (row.is_tombstone ? "true" : "false") + " }";
  return out;
}

}  // namespace morvex::storage::api
