/*
 * Columnar arrays are built row by row here and then read by row index. Scalar rows take one
 * 64-bit word each, byte-like rows are slices of one shared buffer cut by offsets, and nested rows
 * live in child arrays. The builder appends a validity flag together with the storage for each
 * row, and finish() moves these buffers into an Array. A nested row also needs its items or fields
 * appended to the child builders, which the caller or append_from must do.
 */
#include "columnar/array.h"

#include <bit>
#include <cstring>

namespace morvex::columnar {

namespace {

bool has_offsets(TypeId id) {
  return id == TypeId::utf8 || id == TypeId::binary || id == TypeId::interval || id == TypeId::uuid ||
         id == TypeId::list;
}

}  // namespace

double Array::float64_at(size_t row) const { return std::bit_cast<double>(words_[row]); }

// The float's bits sit in the low half of the word, where append_float32 put them, so the word is
// narrowed before the cast.
float Array::float32_at(size_t row) const { return std::bit_cast<float>(static_cast<uint32_t>(words_[row])); }

double Array::floating_at(size_t row) const {
  return type_->id == TypeId::float32 ? static_cast<double>(float32_at(row)) : float64_at(row);
}

// Row r spans offsets r to r + 1, so n rows need n + 1 offsets. The view points into this array's
// buffer and must not outlive it.
std::string_view Array::bytes_at(size_t row) const {
  return std::string_view(data_).substr(offsets_[row], offsets_[row + 1] - offsets_[row]);
}

std::pair<size_t, size_t> Array::list_range(size_t row) const {
  // Fixed-size lists store no offsets: with list_size 3, row 2 covers child rows 6 up to but not
  // including 9.
  if (type_->id == TypeId::fixed_size_list) {
    size_t size = static_cast<size_t>(type_->list_size);
    return {row * size, (row + 1) * size};
  }
  return {offsets_[row], offsets_[row + 1]};
}

bool operator==(const Array& a, const Array& b) {
  if (!(a.type() == b.type()) || a.length_ != b.length_ || a.valid_ != b.valid_) return false;
  for (size_t row = 0; row < a.length_; ++row) {
    // Validity already matched above, so both rows are null here, and whatever values lie beneath
    // them don't affect equality.
    if (a.is_null(row)) continue;
    switch (a.type().id) {
      case TypeId::utf8:
      case TypeId::binary:
      case TypeId::interval:
      case TypeId::uuid:
        if (a.bytes_at(row) != b.bytes_at(row)) return false;
        break;
      case TypeId::list:
      case TypeId::fixed_size_list: {
        auto [a_first, a_end] = a.list_range(row);
        auto [b_first, b_end] = b.list_range(row);
        // Lengths are compared rather than offsets, since equal lists may start at different child
        // positions.
        if (a_end - a_first != b_end - b_first) return false;
        for (size_t i = 0; i < a_end - a_first; ++i) {
          // Compare item by item through one-row views would need slicing;
          // building single-row copies keeps this simple for tests.
          ArrayBuilder left(a.child(0).type()), right(b.child(0).type());
          left.append_from(a.child(0), a_first + i);
          right.append_from(b.child(0), b_first + i);
          if (!(left.finish() == right.finish())) return false;
        }
        break;
      }
      case TypeId::structure:
        for (size_t c = 0; c < a.child_count(); ++c) {
          ArrayBuilder left(a.child(c).type()), right(b.child(c).type());
          left.append_from(a.child(c), row);
          right.append_from(b.child(c), row);
          if (!(left.finish() == right.finish())) return false;
        }
        break;
      case TypeId::null:
        break;
      default:
        // Words compare by bits, so for floats 0.0 and -0.0 differ, while NaNs with the same bits
        // are equal.
        if (a.words_[row] != b.words_[row]) return false;
    }
  }
  return true;
}

ArrayBuilder::ArrayBuilder(DataType type) : ArrayBuilder(std::make_shared<const DataType>(std::move(type))) {}

ArrayBuilder::ArrayBuilder(std::shared_ptr<const DataType> type) : type_(std::move(type)) {
  // The leading 0 is the start of the first row; append_null also reads the last offset for lists,
  // so the vector must not be empty.
  if (has_offsets(type_->id)) offsets_.push_back(0);
  for (const auto& field : type_->children) children_.push_back(std::make_unique<ArrayBuilder>(field.type));
}

void ArrayBuilder::push_valid(bool valid) {
  valid_.push_back(valid ? 1 : 0);
  if (!valid) ++null_count_;
}

void ArrayBuilder::append_null() {
  push_valid(false);
  switch (type_->id) {
    case TypeId::utf8:
    case TypeId::binary:
    case TypeId::interval:
    case TypeId::uuid:
      offsets_.push_back(data_.size());
      break;
    case TypeId::list:
      // Repeating the last offset gives the null an empty range: a list of two items, a null and a
      // list of one item yield offsets 0, 2, 2, 3.
      offsets_.push_back(offsets_.back());
      break;
    case TypeId::fixed_size_list:
      // A null still fills list_size child slots, because list_range finds items by multiplication
      // and later rows would otherwise shift.
      for (int32_t i = 0; i < type_->list_size; ++i) children_[0]->append_null();
      break;
    case TypeId::structure:
      for (auto& child : children_) child->append_null();
      break;
    default:
      words_.push_back(0);
  }
}

void ArrayBuilder::append_boolean(bool value) {
  push_valid(true);
  words_.push_back(value ? 1 : 0);
}

void ArrayBuilder::append_int(int64_t value) {
  push_valid(true);
  words_.push_back(static_cast<uint64_t>(value));
}

void ArrayBuilder::append_uint(uint64_t value) {
  push_valid(true);
  words_.push_back(value);
}

void ArrayBuilder::append_float64(double value) {
  push_valid(true);
  words_.push_back(std::bit_cast<uint64_t>(value));
}

void ArrayBuilder::append_float32(float value) {
  push_valid(true);
  words_.push_back(std::bit_cast<uint32_t>(value));
}

void ArrayBuilder::append_bytes(std::string_view value) {
  push_valid(true);
  data_.append(value);
  offsets_.push_back(data_.size());
}

// Closes a list row whose items are already in the child builder, as the end offset is the child's
// current length. Items appended afterwards fall into the next row.
void ArrayBuilder::append_list() {
  push_valid(true);
  if (type_->id == TypeId::list) offsets_.push_back(children_[0]->length());
}

// Records validity only; each child builder must receive exactly one row for this struct row as
// well.
void ArrayBuilder::append_struct() { push_valid(true); }

// Copies one row recursively. Words are taken over without conversion, so the source must have the
// same type as this builder.
void ArrayBuilder::append_from(const Array& source, size_t row) {
  if (source.is_null(row)) {
    if (type_->id == TypeId::fixed_size_list || type_->id == TypeId::structure) {
      // Keep the children's rows aligned with the source's.
      push_valid(false);
      if (type_->id == TypeId::structure) {
        // The children's own values are copied even though the parent is null, so they survive
        // beneath it.
        for (size_t c = 0; c < children_.size(); ++c) children_[c]->append_from(source.child(c), row);
      } else {
        auto [first, end] = source.list_range(row);
        for (size_t i = first; i < end; ++i) children_[0]->append_from(source.child(0), i);
      }
      return;
    }
    append_null();
    return;
  }
  switch (type_->id) {
    case TypeId::utf8:
    case TypeId::binary:
    case TypeId::interval:
    case TypeId::uuid:
      append_bytes(source.bytes_at(row));
      break;
    case TypeId::list:
    case TypeId::fixed_size_list: {
      auto [first, end] = source.list_range(row);
      for (size_t i = first; i < end; ++i) children_[0]->append_from(source.child(0), i);
      append_list();
      break;
    }
    case TypeId::structure:
      for (size_t c = 0; c < children_.size(); ++c) children_[c]->append_from(source.child(c), row);
      append_struct();
      break;
    case TypeId::null:
      append_null();
      break;
    default:
      push_valid(true);
      words_.push_back(source.words_[row]);
  }
}

void ArrayBuilder::reserve(size_t rows) {
  valid_.reserve(rows);
  if (has_offsets(type_->id)) {
    // One extra slot covers the leading 0. Byte data and child builders are not reserved.
    offsets_.reserve(rows + 1);
  } else if (!type_->is_nested()) {
    words_.reserve(rows);
  }
}

Array ArrayBuilder::finish() {
  Array array;
  array.type_ = type_;
  array.length_ = valid_.size();
  array.null_count_ = null_count_;
  array.valid_ = std::move(valid_);
  array.words_ = std::move(words_);
  array.offsets_ = std::move(offsets_);
  array.data_ = std::move(data_);
  for (auto& child : children_) array.children_.push_back(std::make_shared<const Array>(child->finish()));
  // A moved-from container has an unspecified state, so clearing makes the builder reusable for a
  // new array of the same type.
  valid_.clear();
  words_.clear();
  offsets_.clear();
  data_.clear();
  null_count_ = 0;
  if (has_offsets(type_->id)) offsets_.push_back(0);
  return array;
}

Array null_array(const DataType& type, size_t rows) {
  ArrayBuilder builder(type);
  for (size_t i = 0; i < rows; ++i) builder.append_null();
  return builder.finish();
}

}  // namespace morvex::columnar
