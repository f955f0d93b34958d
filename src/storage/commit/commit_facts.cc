/*
 * Renders commit facts as one line of text for diagnostics; the timestamp origin is printed as its
 * number, so RaisedToFloor shows as 1.
 */
#include "storage/commit/commit_facts.h"

namespace morvex::storage::commit {

std::string debug_string(const CommitFacts& f) {
  return "CommitFacts { commit_instant: " + core::debug_string(f.commit_instant) +
         ", branch_id: " + core::debug_string(f.branch_id) + ", commit_version: " +
         core::debug_string(f.commit_version) + ", timestamp: " + core::debug_string(f.timestamp) +
         ", timestamp_origin: " + std::to_string(static_cast<int>(f.timestamp_origin)) + " }";
}

}  // namespace morvex::storage::commit
