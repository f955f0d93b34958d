// Report arithmetic: saturating adds and merging of drop reasons by value.
#include "storage/table/compaction_report.h"
#include "core/saturating.h"

#include <algorithm>
#include <limits>

namespace morvex::storage::table {
namespace {

// Keeps the tallies of a compaction run: record_drop counts a single row, accumulate folds in
// another run's report, and debug_string prints the result on one line. The first two share
// add_drops, which searches the summary linearly and appends a reason it has not met, so repeated
// reasons add to one entry.
void add_drops(std::vector<TableCompactionDropSummary>& summary, uint8_t reason, uint64_t count) {
  for (auto& entry : summary) {
    if (entry.reason == reason) {
      entry.count = core::saturating_add(entry.count, count);
      return;
    }
  }
  summary.push_back(TableCompactionDropSummary{count, reason});
}

}  // namespace

void TableCompactionReport::record_drop(uint8_t reason) {
  rows_dropped = core::saturating_add(rows_dropped, 1);
  add_drops(drop_summary, reason, 1);
}

void TableCompactionReport::accumulate(const TableCompactionReport& other) {
  rows_read = core::saturating_add(rows_read, other.rows_read);
  rows_written = core::saturating_add(rows_written, other.rows_written);
  rows_dropped = core::saturating_add(rows_dropped, other.rows_dropped);
  output_tables = core::saturating_add(output_tables, other.output_tables);
  output_bytes = core::saturating_add(output_bytes, other.output_bytes);
  grandparent_cuts = core::saturating_add(grandparent_cuts, other.grandparent_cuts);
  // A peak is not a sum: runs that peaked at 10 and 7 rows give 10, where adding would report 17,
  // which neither reached.
  peak_block_rows = std::max(peak_block_rows, other.peak_block_rows);
  for (const auto& entry : other.drop_summary) add_drops(drop_summary, entry.reason, entry.count);
  // Derived from the new total, since summed cuts come out short: runs with 3 and 2 tables have 2
  // and 1 cuts, but their 5 tables together count 4.
  output_cuts = output_tables == 0 ? 0 : output_tables - 1;
}

std::string debug_string(const TableCompactionReport& report) {
  std::string out = "TableCompactionReport { drop_summary: [";
  for (size_t i = 0; i < report.drop_summary.size(); ++i) {
    if (i > 0) out += ", ";
    // to_string widens the uint8_t reason to an integer, so reason 7 prints as a digit and not as
    // a control character.
    out += "{ reason: " + std::to_string(report.drop_summary[i].reason) +
           ", count: " + std::to_string(report.drop_summary[i].count) + " }";
  }
  out += "], input_count: " + std::to_string(report.input_count) +
         ", rows_read: " + std::to_string(report.rows_read) +
         ", rows_written: " + std::to_string(report.rows_written) +
         ", rows_dropped: " + std::to_string(report.rows_dropped) +
         ", output_tables: " + std::to_string(report.output_tables) +
         ", output_bytes: " + std::to_string(report.output_bytes) +
         ", output_cuts: " + std::to_string(report.output_cuts) +
         ", grandparent_cuts: " + std::to_string(report.grandparent_cuts) +
         ", peak_block_rows: " + std::to_string(report.peak_block_rows) + " }";
  return out;
}

}  // namespace morvex::storage::table
