// A small FlatBuffers writer for the few messages the columnar layer emits
// (the Arrow IPC schema that Parquet files carry). A message is described as
// a tree of FlatNode values and laid out front to back: every table, string
// and vector comes after whatever refers to it, so all offsets point forward
// as the format requires, and every scalar sits at its natural alignment
// relative to the start of the buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::columnar::ipc {

class FlatNode {
 public:
  static FlatNode table() { return FlatNode(Kind::table); }
  static FlatNode string(std::string_view text);
  static FlatNode table_vector(std::vector<FlatNode> tables);

  // Table fields, by their id in the schema. `size` is 1, 2, 4 or 8 bytes.
  FlatNode& scalar(uint16_t id, uint64_t bits, uint8_t size);
  FlatNode& boolean(uint16_t id, bool value) { return scalar(id, value ? 1 : 0, 1); }
  FlatNode& child(uint16_t id, FlatNode node);

  // The finished buffer: the root offset, then this table and its children.
  std::string finish() const;

 private:
  enum class Kind : uint8_t { table, string, table_vector };
  struct Scalar {
    uint16_t id;
    uint64_t bits;
    uint8_t size;
  };
  explicit FlatNode(Kind kind) : kind_(kind) {}
  size_t place(std::string& out) const;

  Kind kind_;
  std::string text_;
  std::vector<FlatNode> elements_;  // a vector's tables
  std::vector<Scalar> scalars_;
  std::vector<uint16_t> child_ids_;
  std::vector<FlatNode> children_;
};

}  // namespace morvex::columnar::ipc
