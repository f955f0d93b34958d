// One column of a record batch and its builder. The layout follows Arrow's:
// a validity flag per row, fixed-width values (one 64-bit word per row, a
// float32 kept as its own bits), offsets and bytes for text and binary,
// offsets and a child column for lists, a child of `list_size` items per row
// for fixed-size lists, one child per member for structs. A column is
// immutable once built; ArrayBuilder is the only way to make one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "columnar/data_type.h"

namespace morvex::columnar {

class Array {
 public:
  const DataType& type() const { return *type_; }
  size_t length() const { return length_; }
  size_t null_count() const { return null_count_; }
  bool is_null(size_t row) const { return valid_[row] == 0; }

  // Value accessors: the caller picks the one that fits type() and a row
  // that is not null; they read the stored word as that type.
  bool boolean_at(size_t row) const { return words_[row] != 0; }
  int64_t int_at(size_t row) const { return static_cast<int64_t>(words_[row]); }
  uint64_t uint_at(size_t row) const { return words_[row]; }
  double float64_at(size_t row) const;
  float float32_at(size_t row) const;
  // float32 or float64 as a double.
  double floating_at(size_t row) const;
  std::string_view bytes_at(size_t row) const;

  // Lists: the child rows [first, second) of `row`; fixed-size lists too.
  std::pair<size_t, size_t> list_range(size_t row) const;
  size_t child_count() const { return children_.size(); }
  const Array& child(size_t index) const { return *children_[index]; }

  friend bool operator==(const Array& a, const Array& b);

 private:
  friend class ArrayBuilder;
  Array() = default;

  std::shared_ptr<const DataType> type_;
  size_t length_ = 0;
  size_t null_count_ = 0;
  std::vector<uint8_t> valid_;
  std::vector<uint64_t> words_;
  std::vector<uint64_t> offsets_;  // utf8, binary, list: length + 1 entries
  std::string data_;               // utf8, binary
  std::vector<std::shared_ptr<const Array>> children_;
};

// Appends rows of one type. For a list row: append the items to child(0),
// then append_list(). For a fixed-size list row: append exactly list_size
// items to child(0), then append_list(). For a struct row: append one value
// to every child, then append_struct(). A null nested row still appends
// its children (a null fixed-size list or struct appends null children).
class ArrayBuilder {
 public:
  explicit ArrayBuilder(DataType type);
  explicit ArrayBuilder(std::shared_ptr<const DataType> type);

  const DataType& type() const { return *type_; }
  size_t length() const { return valid_.size(); }

  void append_null();
  void append_boolean(bool value);
  void append_int(int64_t value);
  void append_uint(uint64_t value);
  void append_float64(double value);
  void append_float32(float value);
  void append_bytes(std::string_view value);
  void append_list();
  void append_struct();
  // Copies row `row` of `source` (same type) including its nested rows.
  void append_from(const Array& source, size_t row);

  ArrayBuilder& child(size_t index) { return *children_[index]; }
  size_t child_count() const { return children_.size(); }

  void reserve(size_t rows);
  // The column built so far; the builder is left empty and ready to reuse.
  Array finish();

 private:
  void push_valid(bool valid);

  std::shared_ptr<const DataType> type_;
  std::vector<uint8_t> valid_;
  size_t null_count_ = 0;
  std::vector<uint64_t> words_;
  std::vector<uint64_t> offsets_;
  std::string data_;
  std::vector<std::unique_ptr<ArrayBuilder>> children_;
};

// A column of `rows` nulls of `type`.
Array null_array(const DataType& type, size_t rows);

}  // namespace morvex::columnar
