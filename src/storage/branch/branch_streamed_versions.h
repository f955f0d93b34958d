// The distinct commit versions of the rows a table was just built from, kept
// beside the table this process built: the flush-watermark coverage asks
// which versions a table's rows carry, and for a table whose rows were
// streamed here that answer is already known without reading its blocks back.
// A table opened from stored bytes has none and is read as before.
// A value: made once from the rows, shared read-only by every copy of the table.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace morvex::storage::table {
class LentTableRows;
}

namespace morvex::storage::branch {

class StreamedCommitVersions {
 public:
  // The versions of rows [begin, end) of `rows` (any order, repeats allowed).
  static std::shared_ptr<const StreamedCommitVersions> of_rows(const table::LentTableRows& rows, size_t begin,
                                                               size_t end);
  static std::shared_ptr<const StreamedCommitVersions> of_versions(std::vector<uint64_t> versions);

  // Appends each held version in [lower, upper], ascending.
  void append_in(uint64_t lower, uint64_t upper, std::vector<uint64_t>& out) const;
  bool empty() const { return runs_.empty(); }
  uint64_t smallest() const { return runs_.front().first; }
  uint64_t largest() const { return runs_.back().second; }

 private:
  explicit StreamedCommitVersions(std::vector<std::pair<uint64_t, uint64_t>> runs) : runs_(std::move(runs)) {}

  // Disjoint, ascending, each [first, last] held whole; runs never touch.
  std::vector<std::pair<uint64_t, uint64_t>> runs_;
};

}  // namespace morvex::storage::branch
