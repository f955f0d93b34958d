// TableRowSpan and TableRowList: an in-memory table's rows in table order,
// either held by the list itself or lent by the sealed memtable they were
// flushed from. A flush into memory then hands the reader the memtable's own
// rows instead of copying every key and value into fresh buffers (three heap
// blocks per row, freed again one by one when the table goes); the list keeps
// the memtable alive for as long as any reader or cursor holds it. Moving the
// rows out of the memtable instead would break views published before the
// flush, which still read them there.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "core/result.h"
#include "storage/table/table_error.h"
#include "storage/table/table_row.h"

namespace morvex::storage::table {

// A view of rows that lie either side by side (`rows`) or anywhere, reached
// through a side-by-side array of pointers (`lent`). Valid while what it views
// lives; converts implicitly from a vector or span of rows.
class TableRowSpan {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = TableRow;
    using difference_type = std::ptrdiff_t;
    using pointer = const TableRow*;
    using reference = const TableRow&;

    iterator() = default;
    reference operator*() const { return at(index_); }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return at(index_ + static_cast<size_t>(n)); }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++index_;
      return before;
    }
    iterator& operator--() {
      --index_;
      return *this;
    }
    iterator operator--(int) {
      iterator before = *this;
      --index_;
      return before;
    }
    iterator& operator+=(difference_type n) {
      index_ += static_cast<size_t>(n);
      return *this;
    }
    iterator& operator-=(difference_type n) {
      index_ -= static_cast<size_t>(n);
      return *this;
    }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }
    auto operator<=>(const iterator& other) const { return index_ <=> other.index_; }

   private:
    friend class TableRowSpan;
    iterator(const TableRowSpan& span, size_t index) : rows_(span.rows_), lent_(span.lent_), index_(index) {}
    reference at(size_t i) const { return lent_ != nullptr ? *lent_[i] : rows_[i]; }
    const TableRow* rows_ = nullptr;
    const TableRow* const* lent_ = nullptr;
    size_t index_ = 0;
  };

  TableRowSpan() = default;
  TableRowSpan(std::span<const TableRow> rows) : rows_(rows.data()), size_(rows.size()) {}  // NOLINT: a view
  TableRowSpan(std::span<TableRow> rows) : rows_(rows.data()), size_(rows.size()) {}  // NOLINT: a view
  TableRowSpan(const std::vector<TableRow>& rows) : rows_(rows.data()), size_(rows.size()) {}  // NOLINT: a view
  static TableRowSpan lent(std::span<const TableRow* const> rows) {
    TableRowSpan out;
    out.lent_ = rows.data();
    out.size_ = rows.size();
    return out;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const TableRow& operator[](size_t i) const { return lent_ != nullptr ? *lent_[i] : rows_[i]; }
  const TableRow& front() const { return (*this)[0]; }
  const TableRow& back() const { return (*this)[size_ - 1]; }
  iterator begin() const { return iterator(*this, 0); }
  iterator end() const { return iterator(*this, size_); }
  // The `count` rows from `offset` on (the rest when count is npos).
  TableRowSpan subspan(size_t offset, size_t count = std::dynamic_extent) const;

 private:
  const TableRow* rows_ = nullptr;
  const TableRow* const* lent_ = nullptr;
  size_t size_ = 0;
};

// Holds the rows a span views: its own, or pointers to a sealed memtable's
// with a share in that memtable. Immutable once made.
class TableRowList {
 public:
  TableRowList() = default;
  // Owns `rows`. Implicit, so a vector of rows stands wherever a list does.
  TableRowList(std::vector<TableRow> rows) : owned_(std::move(rows)) {}  // NOLINT: takes the rows over
  // Rows that `keeper` keeps valid, in table order.
  static TableRowList lent(std::vector<const TableRow*> rows, std::shared_ptr<const void> keeper);

  // Copying a lent list shares the memtable; copying an owned one copies its rows.
  TableRowList(const TableRowList&) = default;
  TableRowList& operator=(const TableRowList&) = default;
  TableRowList(TableRowList&&) noexcept = default;
  TableRowList& operator=(TableRowList&&) noexcept = default;

  TableRowSpan span() const { return keeper_ ? TableRowSpan::lent(lent_) : TableRowSpan(owned_); }
  size_t size() const { return keeper_ ? lent_.size() : owned_.size(); }
  bool empty() const { return size() == 0; }
  bool is_lent() const { return keeper_ != nullptr; }

 private:
  std::vector<TableRow> owned_;
  std::vector<const TableRow*> lent_;
  std::shared_ptr<const void> keeper_;
};

Result<void, TableRuntimeError> validate_strictly_sorted_unique_rows(TableRowSpan rows);

class KeyPrefixSearch;

// Index of the first row whose internal key is at or after `key` (byte order).
size_t lower_bound_rows(TableRowSpan rows, std::span<const uint8_t> key);
// The same, found through `search` where the rows have one (built over
// exactly these rows' internal keys): it bisects the keys' words instead of
// following each probed row to its key. Null: the plain bisection above.
size_t lower_bound_rows(TableRowSpan rows, std::span<const uint8_t> key, const KeyPrefixSearch* search);

}  // namespace morvex::storage::table
