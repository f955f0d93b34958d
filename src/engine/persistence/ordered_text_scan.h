// OrderedTextScan: rows whose keys carry a length-prefixed text right after a
// key prefix, listed in text order. Raw key order puts every shorter text
// first (the length leads), so each text length is its own sorted bucket: one
// probe per occurring length opens a cursor for it, and the buckets are
// merged on their first pending text, page by page.
//
// A short-lived value for one listing, used on one thread; it reads only
// through the persistence bridge.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/persistence/storage_persistence.h"

namespace morvex::engine::persistence {

// The cursor of one text length; the length itself is the list position's.
struct BucketCursor {
  // Inclusive lower bound of what storage has not yet been asked for.
  storage::format::Bytes next_start;
  // Exclusive upper bound of the bucket.
  storage::format::Bytes end;
  // Read and not yet handed out; never a deleted row.
  std::deque<PersistenceReadRow> pending;
  bool exhausted = false;
};

struct OrderedTextScan {
  // Texts longer than this are not scanned beyond the first occurring length at or above it.
  static constexpr size_t kMaxProbedLength = 1024;

  ReadSelector selector;
  storage::format::Bytes prefix;
  StoragePersistence* persistence = nullptr;
  // Reported when a stored key under the prefix lacks a well-formed text.
  std::string corrupt_key_code;
  core::BranchId branch;
  RowClass row_class = RowClass::GraphNode;

  // Up to `limit` rows in text order after `after` (exclusive), restricted to
  // texts starting with `starts_with`; equal texts come out in key order.
  EngineResult<std::vector<PersistenceReadRow>> rows_after(std::optional<std::string_view> after,
                                                           std::optional<std::string_view> starts_with,
                                                           uint64_t limit) const;
  // One cursor per occurring length that can hold a matching text, in length order.
  EngineResult<std::vector<BucketCursor>> open_buckets(std::optional<std::string_view> after, bool after_inclusive,
                                                       std::optional<std::string_view> starts_with) const;
  // Refills empty buckets (pages of `wanted` rows, at least 1) and returns
  // the index of the bucket with the smallest first text; none when all are done.
  EngineResult<std::optional<size_t>> fill_and_pick(std::vector<BucketCursor>& buckets, uint64_t wanted) const;
  // The text component of a stored key, a view into it.
  EngineResult<std::string_view> component(storage::format::ByteSpan key) const;
};

}  // namespace morvex::engine::persistence
