/*
 * Gives typed access to FlatBuffers tables inside a borrowed buffer. A FlatTable is just the
 * buffer and a position. Reading a field goes through field_at(), which checks the table and its
 * vtable and finds the field, and for strings, tables and vectors then through follow(), which
 * resolves the offset stored there. An absent field is a normal result, kept apart from the error
 * for damaged bytes.
 */
#include "columnar/ipc/flatbuffer_reader.h"

namespace morvex::columnar::ipc {

namespace {

// Checks no bounds: the caller must have made sure that `size` bytes exist at `at`.
uint64_t load_le(std::string_view buffer, size_t at, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(buffer[at + i])) << (8 * i);
  return value;
}

ColumnarError flat_malformed(const std::string& what) { return malformed("Arrow schema message: " + what); }

}  // namespace

Result<FlatTable, ColumnarError> FlatTable::root(std::string_view buffer) {
  if (buffer.size() < 8) return std::unexpected(flat_malformed("shorter than its root"));
  FlatTable holder(buffer, 0);
  MORVEX_ASSIGN_OR_RETURN(size_t at, holder.follow(0));
  FlatTable table(buffer, at);
  MORVEX_TRY(table.field_at(0, 0));  // checks the vtable
  return table;
}

Result<size_t, ColumnarError> FlatTable::follow(size_t slot) const {
  if (slot > buffer_.size() || buffer_.size() - slot < 4) return std::unexpected(flat_malformed("offset outside the buffer"));
  const uint64_t offset = load_le(buffer_, slot, 4);
  // A target must lie past its slot and have at least 4 bytes left behind it, enough for a table's
  // vtable offset or a length. With 100 bytes and a slot at 20, offsets 1 to 76 pass and the
  // furthest target is 96.
  if (offset == 0 || offset > buffer_.size() - slot - 4) return std::unexpected(flat_malformed("offset outside the buffer"));
  return slot + static_cast<size_t>(offset);
}

Result<size_t, ColumnarError> FlatTable::field_at(uint16_t id, size_t size) const {
  if (at_ > buffer_.size() || buffer_.size() - at_ < 4) return std::unexpected(flat_malformed("table outside the buffer"));
  // The stored distance is signed and is subtracted, so a vtable may lie before or after its
  // table: a table at 32 that stores 12 has its vtable at 20.
  const int64_t vtable = static_cast<int64_t>(at_) - static_cast<int32_t>(load_le(buffer_, at_, 4));
  if (vtable < 0 || static_cast<uint64_t>(vtable) > buffer_.size() - 4) {
    return std::unexpected(flat_malformed("vtable outside the buffer"));
  }
  const size_t v = static_cast<size_t>(vtable);
  const size_t vtable_size = load_le(buffer_, v, 2);
  const size_t inline_size = load_le(buffer_, v + 2, 2);
  if (vtable_size < 4 || vtable_size % 2 != 0 || vtable_size > buffer_.size() - v || inline_size < 4 ||
      inline_size > buffer_.size() - at_) {
    return std::unexpected(flat_malformed("vtable outside the buffer"));
  }
  const size_t entry = 4 + 2 * static_cast<size_t>(id);
  // A vtable may end before the wanted id, which means the field is absent. One of 12 bytes covers
  // ids 0 to 3, while id 5 would need bytes 14 and 15.
  if (entry + 2 > vtable_size) return 0;
  const size_t offset = load_le(buffer_, v + entry, 2);
  if (offset == 0) return 0;
  // Callers that only want the table checked pass a size of 0.
  if (offset + size > inline_size) return std::unexpected(flat_malformed("field outside its table"));
  return at_ + offset;
}

Result<uint64_t, ColumnarError> FlatTable::scalar(uint16_t id, uint8_t size, uint64_t fallback) const {
  MORVEX_ASSIGN_OR_RETURN(size_t at, field_at(id, size));
  if (at == 0) return fallback;
  return load_le(buffer_, at, size);
}

Result<std::optional<FlatTable>, ColumnarError> FlatTable::table(uint16_t id) const {
  MORVEX_ASSIGN_OR_RETURN(size_t slot, field_at(id, 4));
  if (slot == 0) return std::optional<FlatTable>();
  MORVEX_ASSIGN_OR_RETURN(size_t at, follow(slot));
  FlatTable child(buffer_, at);
  MORVEX_TRY(child.field_at(0, 0));
  return std::optional<FlatTable>(child);
}

Result<std::optional<std::string_view>, ColumnarError> FlatTable::string(uint16_t id) const {
  MORVEX_ASSIGN_OR_RETURN(size_t slot, field_at(id, 4));
  if (slot == 0) return std::optional<std::string_view>();
  MORVEX_ASSIGN_OR_RETURN(size_t at, follow(slot));
  if (buffer_.size() - at < 4) return std::unexpected(flat_malformed("string outside the buffer"));
  const uint64_t length = load_le(buffer_, at, 4);
  if (length > buffer_.size() - at - 4) return std::unexpected(flat_malformed("string outside the buffer"));
  // The view points into the buffer, so it is valid only as long as the buffer is.
  return std::optional<std::string_view>(buffer_.substr(at + 4, static_cast<size_t>(length)));
}

Result<std::vector<FlatTable>, ColumnarError> FlatTable::tables(uint16_t id) const {
  MORVEX_ASSIGN_OR_RETURN(size_t slot, field_at(id, 4));
  std::vector<FlatTable> out;
  if (slot == 0) return out;
  MORVEX_ASSIGN_OR_RETURN(size_t at, follow(slot));
  if (buffer_.size() - at < 4) return std::unexpected(flat_malformed("vector outside the buffer"));
  const uint64_t count = load_le(buffer_, at, 4);
  // Dividing the space left avoids an overflow and refuses a huge count before the loop starts: 20
  // bytes after the count allow at most 5 elements.
  if (count > (buffer_.size() - at - 4) / 4) return std::unexpected(flat_malformed("vector outside the buffer"));
  for (size_t i = 0; i < count; ++i) {
    // Each element's offset counts from its own slot.
    MORVEX_ASSIGN_OR_RETURN(size_t element, follow(at + 4 + 4 * i));
    FlatTable table(buffer_, element);
    MORVEX_TRY(table.field_at(0, 0));
    out.push_back(table);
  }
  return out;
}

}  // namespace morvex::columnar::ipc
