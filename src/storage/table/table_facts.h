// The validated descriptive values every immutable table carries: its
// identity, its internal-key range, its runtime facts (counts and commit
// range) and the summary extras made when it is built. Readers derive them
// when opening a table; builders produce them; layers above read them to
// place tables, prune reads and plan maintenance. All are plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "storage/row.h"
#include "storage/table/table_error.h"

namespace morvex::storage::table {

// The table's last object-name component: not empty, no '/' and no 0x00.
class TableIdentity {
 public:
  static Result<TableIdentity, TableRuntimeError> create(std::string text);
  const std::string& str() const { return text_; }
  auto operator<=>(const TableIdentity&) const = default;

 private:
  explicit TableIdentity(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

std::string to_string(const TableIdentity& identity);
std::string debug_string(const TableIdentity& identity);

// The smallest and largest internal key of a table: both non-empty, first not
// above last bytewise.
class TableKeyRange {
 public:
  static Result<TableKeyRange, TableRuntimeError> create(std::vector<uint8_t> first_key,
                                                         std::vector<uint8_t> last_key);
  const std::vector<uint8_t>& first_key() const { return first_key_; }
  const std::vector<uint8_t>& last_key() const { return last_key_; }
  bool operator==(const TableKeyRange&) const = default;

 private:
  TableKeyRange(std::vector<uint8_t> first, std::vector<uint8_t> last)
      : first_key_(std::move(first)), last_key_(std::move(last)) {}
  std::vector<uint8_t> first_key_;
  std::vector<uint8_t> last_key_;
};

std::string debug_string(const TableKeyRange& range);

class TableRuntimeFacts {
 public:
  // Checks row_count >= 1, 1 <= data_block_count <= row_count, byte_count >= 1;
  // the commit versions are the caller's to check.
  static Result<TableRuntimeFacts, TableRuntimeError> create(TableIdentity identity, uint64_t row_count,
                                                             uint32_t data_block_count, TableKeyRange key_range,
                                                             uint64_t commit_min, uint64_t commit_max,
                                                             uint64_t byte_count);

  const TableIdentity& identity() const { return identity_; }
  const TableKeyRange& key_range() const { return key_range_; }
  uint64_t commit_min() const { return commit_min_; }
  uint64_t commit_max() const { return commit_max_; }
  uint64_t row_count() const { return row_count_; }
  uint32_t data_block_count() const { return data_block_count_; }
  uint64_t byte_count() const { return byte_count_; }
  bool operator==(const TableRuntimeFacts&) const = default;

 private:
  TableRuntimeFacts(TableIdentity identity, TableKeyRange key_range, uint64_t commit_min, uint64_t commit_max,
                    uint64_t row_count, uint32_t data_block_count, uint64_t byte_count)
      : identity_(std::move(identity)), key_range_(std::move(key_range)), commit_min_(commit_min),
        commit_max_(commit_max), row_count_(row_count), data_block_count_(data_block_count),
        byte_count_(byte_count) {}

  TableIdentity identity_;
  TableKeyRange key_range_;
  uint64_t commit_min_;
  uint64_t commit_max_;
  uint64_t row_count_;
  uint32_t data_block_count_;
  uint64_t byte_count_;
};

std::string debug_string(const TableRuntimeFacts& facts);

// What a whole-table decode learned from the table's properties.
struct DecodedTableProperties {
  std::span<const uint8_t> first_key;
  std::span<const uint8_t> last_key;
  uint64_t row_count = 0;
  uint64_t commit_min = 0;
  uint64_t commit_max = 0;
  uint32_t data_block_count = 0;
};

// The facts of an eagerly decoded table; byte_count is encoded.size().
Result<TableRuntimeFacts, TableRuntimeError> table_facts_from_decoded(TableIdentity identity,
                                                                      std::span<const uint8_t> encoded,
                                                                      const DecodedTableProperties& properties);
// The same for an encoding of `byte_count` bytes that is not held.
Result<TableRuntimeFacts, TableRuntimeError> table_facts_from_decoded(TableIdentity identity, uint64_t byte_count,
                                                                      const DecodedTableProperties& properties);

struct TableSummaryExtras {
  std::optional<uint64_t> min_timestamp;
  std::optional<uint64_t> max_timestamp;
  std::vector<uint8_t> first_physical_key;
  std::vector<uint8_t> last_physical_key;
  uint64_t live_row_count = 0;
  uint64_t tombstone_row_count = 0;

  // The rows need not be sorted; an empty list is InvalidRange "rows".
  static Result<TableSummaryExtras, TableRuntimeError> from_rows(std::span<const StorageRow> rows);

  bool operator==(const TableSummaryExtras&) const = default;
};

std::string debug_string(const TableSummaryExtras& extras);

}  // namespace morvex::storage::table
