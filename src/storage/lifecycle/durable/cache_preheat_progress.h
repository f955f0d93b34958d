// DurableCachePreheat: where the runtime's block-cache preheating stands
// between background turns. It owns the request flag, the cursor of an
// unfinished pass, the bytes the pass has warmed and the hold that keeps a
// pass from resuming on its cursor alone; every change goes through a named
// step so that the rules (a new request clears the hold, a held-back pass
// keeps its place, a failed chunk ends the pass) live in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/branch.h"

namespace morvex::storage::lifecycle::durable {

// Where an unfinished block-cache preheat pass stopped: the branch, the
// table (its identity, which is also its block-cache name) and the data block
// to resume from; no block when that table is done and the pass resumes
// after it.
struct DurableCachePreheatCursor {
  core::BranchId branch_id;
  std::string table_name;
  std::optional<uint64_t> next_block;
  bool operator==(const DurableCachePreheatCursor&) const = default;
};

class DurableCachePreheat {
 public:
  // A flush, a rewrite, a sweep that moved objects or the open asks for a
  // pass; a pass held back may resume again.
  void request();
  // Whether a background turn should try a step: a pass was requested, or an
  // unfinished one may resume on its cursor.
  bool wanted() const;
  // The policy turned preheating off: the request, the cursor and the hold go.
  void disable();
  // Memory or table-writing work holds the pass back: the request is
  // dropped, the cursor kept, and the pass waits for the next request.
  void hold_back();
  // A step starts: a new pass (no cursor) drops the request and counts its
  // bytes from zero. Hands over the cursor to resume from, forgetting it.
  std::optional<DurableCachePreheatCursor> begin_chunk();
  // A chunk failed: the pass ends, its cursor and hold are dropped.
  void fail_chunk();
  // A chunk finished: its bytes are counted, its cursor kept for the next
  // chunk, and a chunk stopped by saturated shards holds the pass. The
  // reason the finished task reports.
  std::string_view finish_chunk(uint64_t warmed_bytes, std::optional<DurableCachePreheatCursor> cursor, bool saturated);

  bool pending() const { return pending_; }
  bool active() const { return active_; }
  uint64_t bytes() const { return bytes_; }
  const std::optional<DurableCachePreheatCursor>& cursor() const { return cursor_; }

 private:
  std::optional<DurableCachePreheatCursor> cursor_;
  uint64_t bytes_ = 0;
  bool pending_ = false;
  bool active_ = false;
};

}  // namespace morvex::storage::lifecycle::durable
