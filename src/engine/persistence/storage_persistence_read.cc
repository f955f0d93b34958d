// The bridge's reads: point reads, prefix and range scans, key history and
// committed-at instants, each one storage read in the row class's storage
// space, its rows converted one to one.
#include <utility>

#include "engine/diagnostics/storage_error_mapping.h"
#include "engine/persistence/storage_persistence.h"
#include "storage/api/storage_runtime.h"

namespace morvex::engine::persistence {

namespace api = storage::api;
using diagnostics::map_storage_error;
using storage::format::ByteSpan;
using storage::format::Bytes;

namespace {

api::StorageSpaceBytes space_bytes(RowClass row_class) { return {storage_space_id(row_class).get()}; }

// Takes the rows by value so that each one can be moved into its engine form; order and count stay
// the same.
std::vector<PersistenceReadRow> convert_rows(std::vector<api::StorageReadRow> rows) {
  std::vector<PersistenceReadRow> out;
  out.reserve(rows.size());
  for (api::StorageReadRow& row : rows) out.push_back(PersistenceReadRow::from_storage(std::move(row)));
  return out;
}

}  // namespace

// The storage row is given up as a whole: its parts are moved out in one step, and the version is
// unwrapped to a plain integer. A tombstone keeps its flag and version, so callers can tell a
// deleted key from a missing one.
PersistenceReadRow PersistenceReadRow::from_storage(api::StorageReadRow row) {
  auto [key, value, version, timestamp, tombstone] = std::move(row).into_read_parts();
  return PersistenceReadRow{std::move(key), std::move(value), version.get(), timestamp, tombstone};
}

// Three outcomes: an error, no row at all, or a row that may be a tombstone. Callers that want
// live data only must check the flag or use `read`. The empty key is refused before storage is
// called.
EngineResult<std::optional<PersistenceReadRow>> StoragePersistence::read_row(const RowAddress& address,
                                                                            const ReadSelector& selector) {
  if (address.key.empty()) return std::unexpected(empty_key_error());
  auto row = runtime_->read_point(api::PointReadRequest{
      .read_bound = selector, .storage_space = space_bytes(address.row_class), .key = address.key,
      .branch_id = address.branch});
  if (!row) return std::unexpected(map_storage_error(std::move(row).error()));
  // `row` is a result holding an optional: the test above covers failure, this one covers a key
  // with no version at the read point. The double dereference below needs both.
  if (!row->has_value()) return std::optional<PersistenceReadRow>();
  return std::optional(PersistenceReadRow::from_storage(std::move(**row)));
}

// Sends storage the keys before the first empty one as a single request. For keys "a", "b", "",
// "c", `readable` stops at 2 and storage is asked about "a" and "b". If that fails, its error is
// returned; if it succeeds, the two answers are dropped and the empty-key error is returned. "c"
// is not looked up in either case.
EngineResult<std::vector<uint8_t>> StoragePersistence::read_latest_live(const core::BranchId& branch,
                                                                         RowClass row_class,
                                                                         std::span<const std::span<const uint8_t>> keys) {
  // An empty key is refused where a read of it would be: after the reads of
  // the keys before it, whose failure wins.
  size_t readable = 0;
  while (readable < keys.size() && !keys[readable].empty()) ++readable;
  // With an empty first key there is nothing to read before it, so the refusal needs no storage
  // call. An empty key list is different: it passes this test and goes to storage as a request for
  // no keys.
  if (readable == 0 && !keys.empty()) return std::unexpected(empty_key_error());
  auto live = runtime_->read_latest_live(api::LatestLiveReadRequest{
      .storage_space = space_bytes(row_class), .keys = keys.first(readable), .branch_id = branch});
  if (!live) return std::unexpected(map_storage_error(std::move(live).error()));
  if (readable < keys.size()) return std::unexpected(empty_key_error());
  return std::move(*live);
}

EngineResult<std::optional<Bytes>> StoragePersistence::read(const RowAddress& address, const ReadSelector& selector) {
  MORVEX_ASSIGN_OR_RETURN(std::optional<PersistenceReadRow> row, read_row(address, selector));
  // Missing, deleted and valueless rows all become the same empty answer. A live row whose value
  // has zero bytes is still returned, as an empty byte string.
  if (!row || row->tombstone || !row->value) return std::optional<Bytes>();
  return std::move(row->value);
}

// Without a since bound this is one storage prefix scan, with the limit applied by storage. With
// one, it runs scan_prefix_each and filters while the rows go by, so the limit counts kept rows,
// not visited ones.
EngineResult<std::vector<PersistenceReadRow>> StoragePersistence::scan_prefix_inner(
    const core::BranchId& branch, RowClass row_class, ByteSpan prefix, const ReadSelector& selector,
    std::optional<uint64_t> limit, std::optional<uint64_t> since_version) {
  // Tested before the prefix, so a limit of 0 gives an empty list even for an empty prefix. An
  // absent limit does not compare equal to 0 and means no limit.
  if (limit == 0u) return std::vector<PersistenceReadRow>();
  if (prefix.empty()) return std::unexpected(empty_key_error());
  if (since_version) {
    // The storage scan has no since bound of its own: the newest version of a
    // key at the read point is above `since` exactly when the key changed
    // after it, so the filter is applied here, before the limit. The rows are
    // looked at in place and only the newer ones copied: a caller asking for
    // what changed after a version usually keeps few of many.
    std::vector<PersistenceReadRow> out;
    MORVEX_TRY(scan_prefix_each(branch, row_class, prefix, selector, [&](const PersistenceReadRowView& row) {
      // The bound is exclusive: with since 7, a row at version 7 is skipped and one at 8 is kept.
      // Tombstones pass the same test, so deletions after the bound are reported too.
      if (row.commit_version <= *since_version) return true;
      // Checked after the version test and before the append. With since 5, limit 2 and versions
      // 9, 3, 8, 10 in key order, 9 and 8 are kept and the scan ends at 10. Ending it this way is
      // a normal finish, not an error.
      if (limit && out.size() >= *limit) return false;
      row.copy_into(out.emplace_back());
      return true;
    }));
    return out;
  }
  auto scanned = runtime_->scan_prefix(api::PrefixScanReadRequest{.limit = limit,
                                                                  .scan_limit = std::nullopt,
                                                                  .read_bound = selector,
                                                                  .storage_space = space_bytes(row_class),
                                                                  .prefix = Bytes(prefix.begin(), prefix.end()),
                                                                  .branch_id = branch});
  if (!scanned) return std::unexpected(map_storage_error(std::move(scanned).error()));
  return convert_rows(std::move(scanned->rows));
}

// Overwrites every field, so `out` may be a reused row; assigning into an existing key or value
// can reuse its buffer. For a tombstone the value is reset, as otherwise a reused row would still
// carry the bytes of its previous key.
void PersistenceReadRowView::copy_into(PersistenceReadRow& out) const {
  out.key.assign(key.begin(), key.end());
  if (tombstone) {
    out.value.reset();
  } else if (out.value) {
    out.value->assign(value.begin(), value.end());
  } else {
    out.value.emplace(value.begin(), value.end());
  }
  out.commit_version = commit_version;
  out.commit_timestamp = commit_timestamp;
  out.tombstone = tombstone;
}

// Runs the prefix scan as a range scan, because the range call can hand rows out one by one.
// `visit` is called while the storage call is still in progress, and the row it gets is a view; a
// visitor that wants to keep a row copies it, as scan_prefix_inner does with copy_into.
EngineResult<void> StoragePersistence::scan_prefix_each(
    const core::BranchId& branch, RowClass row_class, ByteSpan prefix, const ReadSelector& selector,
    const std::function<bool(const PersistenceReadRowView&)>& visit) {
  if (prefix.empty()) return std::unexpected(empty_key_error());
  // The keys under a prefix are exactly those in [prefix, the first key
  // above every one of them): the prefix with its trailing 0xFF bytes cut and
  // its last byte raised; none when it is all 0xFF bytes.
  std::optional<Bytes> end(std::in_place, prefix.begin(), prefix.end());
  while (!end->empty() && end->back() == 0xFF) end->pop_back();
  // Prefix 61 FF loses its FF and 61 is raised to 62, giving the range [61 FF, 62). Prefix FF FF
  // is cut to nothing: no key above it lies outside the prefix, so the end is left open. An empty
  // end must not go on as a bound, since it would sort before every key.
  if (end->empty()) {
    end.reset();
  } else {
    // Cannot wrap to 0, because the loop above has removed all trailing 0xFF bytes.
    ++end->back();
  }
  auto range = api::ScanRange::create(Bytes(prefix.begin(), prefix.end()), std::move(end));
  if (!range) return std::unexpected(map_storage_error(std::move(range).error()));
  auto scanned = runtime_->scan_range_each(
      api::ScanReadRequest{.limit = std::nullopt,
                           .read_bound = selector,
                           .storage_space = space_bytes(row_class),
                           .range = std::move(range).value(),
                           .branch_id = branch},
      [&](const api::StorageReadRowRef& row) {
        // The visitor's answer goes straight back to storage, so false stops the scan there; the
        // method still returns success and does not tell the caller that it ended early.
        return visit(PersistenceReadRowView{.key = row.key,
                                            .value = row.value,
                                            .commit_version = row.commit_version.get(),
                                            .commit_timestamp = row.timestamp,
                                            .tombstone = row.is_tombstone});
      });
  if (!scanned) return std::unexpected(map_storage_error(std::move(scanned).error()));
  return {};
}

// Like the prefix scan, a limit of 0 answers before the bounds are looked at, so unusable bounds
// go unreported in that case.
EngineResult<std::vector<PersistenceReadRow>> StoragePersistence::scan_range(
    const core::BranchId& branch, RowClass row_class, std::optional<Bytes> start, std::optional<Bytes> end,
    const ReadSelector& selector, std::optional<uint64_t> limit) {
  if (limit == 0u) return std::vector<PersistenceReadRow>();
  // An open side is expressed by an absent bound, not an empty one; an empty bound is refused like
  // an empty key.
  if ((start && start->empty()) || (end && end->empty())) return std::unexpected(empty_key_error());
  // Building the range can itself fail, and its refusal is mapped like a storage failure. The
  // bounds are moved in here, so they must not be used after this point.
  auto range = api::ScanRange::create(std::move(start), std::move(end));
  if (!range) return std::unexpected(map_storage_error(std::move(range).error()));
  auto scanned = runtime_->scan_range(api::ScanReadRequest{.limit = limit,
                                                           .read_bound = selector,
                                                           .storage_space = space_bytes(row_class),
                                                           .range = std::move(range).value(),
                                                           .branch_id = branch});
  if (!scanned) return std::unexpected(map_storage_error(std::move(scanned).error()));
  return convert_rows(std::move(scanned->rows));
}

// No version bound and no limit are sent, so the whole retained history of the key is loaded into
// one list; its size grows with the number of versions kept. `include_tombstones` decides whether
// deletions appear in it.
EngineResult<std::vector<PersistenceReadRow>> StoragePersistence::read_history(const RowAddress& address,
                                                                              bool include_tombstones) {
  if (address.key.empty()) return std::unexpected(empty_key_error());
  auto history = runtime_->read_history(api::HistoryReadRequest{.before_version = std::nullopt,
                                                                .limit = std::nullopt,
                                                                .storage_space = space_bytes(address.row_class),
                                                                .key = address.key,
                                                                .branch_id = address.branch,
                                                                .include_tombstones = include_tombstones});
  if (!history) return std::unexpected(map_storage_error(std::move(history).error()));
  return convert_rows(std::move(history->rows));
}

EngineResult<std::vector<std::optional<uint64_t>>> StoragePersistence::committed_at_for_versions(
    const core::BranchId& branch, std::span<const uint64_t> versions) {
  // Nothing to look up means no storage call, so a call with no versions succeeds without the
  // branch being checked.
  if (versions.empty()) return std::vector<std::optional<uint64_t>>();
  auto instants = runtime_->commit_instants(versions, branch);
  if (!instants) return std::unexpected(map_storage_error(std::move(instants).error()));
  return std::move(instants).value();
}

}  // namespace morvex::engine::persistence
