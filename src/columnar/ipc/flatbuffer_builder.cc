/*
 * Lays a FlatNode tree out as a FlatBuffers buffer. finish() reserves the root offset and calls
 * place(), which appends a node, then its children by recursion, and returns where the node
 * starts. A parent writes its offset slots as zeros and fills each in once the child's position is
 * known. Alignment is counted from the start of the output string, so that string must hold the
 * buffer from its first byte.
 */
#include "columnar/ipc/flatbuffer_builder.h"

#include <algorithm>

namespace morvex::columnar::ipc {

namespace {

void pad_to(std::string& out, size_t alignment) {
  while (out.size() % alignment != 0) out += '\0';
}

// Overwrites bytes that must already exist in `out`. With size 4, 300 is stored as 2C 01 00 00.
void put_le_bytes(std::string& out, size_t at, uint64_t bits, size_t size) {
  for (size_t i = 0; i < size; ++i) out[at + i] = static_cast<char>(bits >> (8 * i));
}

void append_le_bytes(std::string& out, uint64_t bits, size_t size) {
  out.resize(out.size() + size);
  put_le_bytes(out, out.size() - size, bits, size);
}

}  // namespace

FlatNode FlatNode::string(std::string_view text) {
  FlatNode node(Kind::string);
  node.text_ = text;
  return node;
}

FlatNode FlatNode::table_vector(std::vector<FlatNode> tables) {
  FlatNode node(Kind::table_vector);
  node.elements_ = std::move(tables);
  return node;
}

FlatNode& FlatNode::scalar(uint16_t id, uint64_t bits, uint8_t size) {
  scalars_.push_back({id, bits, size});
  return *this;
}

FlatNode& FlatNode::child(uint16_t id, FlatNode node) {
  child_ids_.push_back(id);
  children_.push_back(std::move(node));
  return *this;
}

size_t FlatNode::place(std::string& out) const {
  if (kind_ == Kind::string) {
    pad_to(out, 4);
    const size_t at = out.size();
    // The length leaves out the zero byte that FlatBuffers puts after the text.
    append_le_bytes(out, text_.size(), 4);
    out += text_;
    out += '\0';
    return at;
  }
  if (kind_ == Kind::table_vector) {
    pad_to(out, 4);
    const size_t at = out.size();
    append_le_bytes(out, elements_.size(), 4);
    const size_t slots = out.size();
    out.resize(out.size() + 4 * elements_.size());
    for (size_t i = 0; i < elements_.size(); ++i) {
      // Slots are kept as indexes because place() grows `out` and may move its memory. The stored
      // offset counts from the slot itself, not from the start of the vector.
      const size_t slot = slots + 4 * i;
      const size_t target = elements_[i].place(out);
      put_le_bytes(out, slot, target - slot, 4);
    }
    return at;
  }
  // Inline layout: the vtable offset, scalars from the widest down, then
  // the offsets of the children. The table starts at its widest alignment,
  // so an offset aligned within the table is aligned in the buffer.
  std::vector<const Scalar*> by_size;
  for (const auto& s : scalars_) by_size.push_back(&s);
  std::stable_sort(by_size.begin(), by_size.end(), [](const Scalar* a, const Scalar* b) { return a->size > b->size; });
  uint16_t field_count = 0;
  for (const auto& s : scalars_) field_count = std::max<uint16_t>(field_count, static_cast<uint16_t>(s.id + 1));
  for (uint16_t id : child_ids_) field_count = std::max<uint16_t>(field_count, static_cast<uint16_t>(id + 1));
  // An entry that stays 0 marks a field as absent.
  std::vector<uint16_t> field_offset(field_count, 0);
  size_t inline_size = 4;
  size_t alignment = 4;
  for (const Scalar* s : by_size) {
    // Rounds up to a multiple of the scalar's size. For the message table of a schema, the 8-byte
    // field 3 lands at 8, the 2-byte field 0 at 16 and the 1-byte field 1 at 18; child 2 then goes
    // to 20, giving an inline size of 24.
    inline_size = (inline_size + s->size - 1) / s->size * s->size;
    field_offset[s->id] = static_cast<uint16_t>(inline_size);
    inline_size += s->size;
    alignment = std::max<size_t>(alignment, s->size);
  }
  std::vector<size_t> child_offset;
  for (uint16_t id : child_ids_) {
    inline_size = (inline_size + 3) / 4 * 4;
    field_offset[id] = static_cast<uint16_t>(inline_size);
    child_offset.push_back(inline_size);
    inline_size += 4;
  }
  pad_to(out, 2);
  const size_t vtable = out.size();
  // The vtable's own size comes first: two 2-byte sizes plus 2 bytes per id, so 12 for ids 0 to 3.
  append_le_bytes(out, 4 + 2 * static_cast<uint64_t>(field_count), 2);
  append_le_bytes(out, inline_size, 2);
  for (uint16_t offset : field_offset) append_le_bytes(out, offset, 2);
  pad_to(out, alignment);
  const size_t table = out.size();
  out.resize(out.size() + inline_size, '\0');
  // The distance back to the vtable, which a reader subtracts from the table's position.
  put_le_bytes(out, table, static_cast<uint32_t>(table - vtable), 4);
  for (const auto& s : scalars_) put_le_bytes(out, table + field_offset[s.id], s.bits, s.size);
  for (size_t i = 0; i < children_.size(); ++i) {
    const size_t slot = table + child_offset[i];
    const size_t target = children_[i].place(out);
    put_le_bytes(out, slot, target - slot, 4);
  }
  return table;
}

std::string FlatNode::finish() const {
  std::string out(4, '\0');
  const size_t root = place(out);
  put_le_bytes(out, 0, root, 4);
  pad_to(out, 8);
  return out;
}

}  // namespace morvex::columnar::ipc
