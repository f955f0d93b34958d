// The distinct commit versions of the rows a table was just built from, kept
// beside the table this process built: the flush-watermark coverage asks
// which versions a table's rows carry, and for a table whose rows were
// streamed here that answer is already known without reading its blocks back.
// A table opened from stored bytes has none and is read as before.
// A value: made once from the rows, shared read-only by every copy of the table.
#pragma once

#include <cstddef>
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
  bool empty() const { return smallest_ > largest_; }
  uint64_t smallest() const { return smallest_; }
  uint64_t largest() const { return largest_; }
  // The memory the versions hold, for a caller that keeps them only while small.
  size_t held_bytes() const { return runs_.capacity() * sizeof(runs_[0]) + bits_.capacity() * sizeof(bits_[0]); }

 private:
  StreamedCommitVersions(std::vector<std::pair<uint64_t, uint64_t>> runs, std::vector<uint64_t> bits,
                         uint64_t smallest, uint64_t largest)
      : runs_(std::move(runs)), bits_(std::move(bits)), smallest_(smallest), largest_(largest) {}

  // One of two forms, whichever is smaller: the rows of a flush of commits in
  // order fold into a few runs; the rows of a compaction output, one key
  // range of many commits, hold scattered versions that a bitmap over
  // [smallest, largest] keeps in a bit each.
  // Disjoint, ascending, each [first, last] held whole; runs never touch.
  std::vector<std::pair<uint64_t, uint64_t>> runs_;
  // Bit i of word i / 64 set: version smallest_ + i held. Empty in the run form.
  std::vector<uint64_t> bits_;
  uint64_t smallest_ = 1;
  uint64_t largest_ = 0;
};

}  // namespace morvex::storage::branch
