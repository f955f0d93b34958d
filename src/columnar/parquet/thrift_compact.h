// The Thrift compact protocol, the encoding of Parquet's footer and page
// headers: a reader, which checks every length and count against the bytes
// that remain before anything is allocated or skipped and limits nesting,
// and the writer our Parquet files (and the tests' forged ones) are made with.
//
// Grammar (what we read of it):
//   field header  one byte: high nibble = field-id delta (0: a zigzag varint
//                 i16 id follows), low nibble = type; type 0 is the stop field
//   types         1 true, 2 false, 3 i8, 4 i16, 5 i32, 6 i64 (zigzag varints),
//                 7 double (8 bytes LE), 8 binary (varint length + bytes),
//                 9 list, 10 set (header: high nibble size, 15 = varint size
//                 follows; low nibble element type), 11 map (varint size,
//                 then a key/value type byte when size > 0), 12 struct
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/columnar_error.h"
#include "core/result.h"

namespace morvex::columnar::parquet {

enum class ThriftType : uint8_t {
  stop = 0,
  boolean_true = 1,
  boolean_false = 2,
  i8 = 3,
  i16 = 4,
  i32 = 5,
  i64 = 6,
  dbl = 7,
  binary = 8,
  list = 9,
  set = 10,
  map = 11,
  structure = 12,
};

struct ThriftField {
  int16_t id = 0;
  ThriftType type = ThriftType::stop;
};

struct ThriftList {
  ThriftType element = ThriftType::stop;
  uint32_t size = 0;
};

class ThriftReader {
 public:
  explicit ThriftReader(std::string_view bytes) : bytes_(bytes) {}

  size_t position() const { return pos_; }

  // Struct framing: begin before the first field, end after the stop field.
  Result<void, ColumnarError> begin_struct();
  void end_struct();
  Result<ThriftField, ColumnarError> next_field();

  Result<bool, ColumnarError> read_bool(const ThriftField& field);
  Result<int64_t, ColumnarError> read_int();  // i8, i16, i32 and i64 alike
  Result<int32_t, ColumnarError> read_i32();
  Result<std::string_view, ColumnarError> read_binary();
  // The list's header; each element then read by the caller. The size is
  // checked against the remaining bytes (every element takes a byte at least).
  Result<ThriftList, ColumnarError> read_list_header();
  Result<void, ColumnarError> skip(ThriftType type);

 private:
  Result<uint64_t, ColumnarError> read_varint();
  Result<uint8_t, ColumnarError> read_byte();

  std::string_view bytes_;
  size_t pos_ = 0;
  int depth_ = 0;
  int16_t last_id_[64] = {};
};

// The compact protocol, writing side: field ids are written as deltas from
// the previous field of the same struct.
class ThriftWriter {
 public:
  explicit ThriftWriter(std::string& out) : out_(out) { last_.push_back(0); }

  void field(int16_t id, ThriftType type) {
    int16_t delta = static_cast<int16_t>(id - last_.back());
    if (delta > 0 && delta <= 15) {
      out_ += static_cast<char>((delta << 4) | static_cast<int>(type));
    } else {
      out_ += static_cast<char>(type);
      varint(zigzag(id));
    }
    last_.back() = id;
  }
  void i32(int16_t id, int64_t value) {
    field(id, ThriftType::i32);
    varint(zigzag(value));
  }
  void i64(int16_t id, int64_t value) {
    field(id, ThriftType::i64);
    varint(zigzag(value));
  }
  void i8(int16_t id, int8_t value) {
    field(id, ThriftType::i8);
    out_ += static_cast<char>(value);
  }
  void boolean(int16_t id, bool value) { field(id, value ? ThriftType::boolean_true : ThriftType::boolean_false); }
  void binary(int16_t id, std::string_view value) {
    field(id, ThriftType::binary);
    raw_binary(value);
  }
  void raw_binary(std::string_view value) {
    varint(value.size());
    out_ += value;
  }
  void raw_i32(int64_t value) { varint(zigzag(value)); }
  void list(int16_t id, ThriftType element, size_t size) {
    field(id, ThriftType::list);
    list_header(element, size);
  }
  void list_header(ThriftType element, size_t size) {
    if (size < 15) {
      out_ += static_cast<char>((size << 4) | static_cast<int>(element));
    } else {
      out_ += static_cast<char>(0xf0 | static_cast<int>(element));
      varint(size);
    }
  }
  void begin(int16_t id) {
    field(id, ThriftType::structure);
    begin_element();
  }
  void begin_element() { last_.push_back(0); }
  void end() {
    out_ += '\0';
    last_.pop_back();
  }

 private:
  static uint64_t zigzag(int64_t value) { return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63); }
  void varint(uint64_t value) {
    while (value >= 0x80) {
      out_ += static_cast<char>((value & 0x7f) | 0x80);
      value >>= 7;
    }
    out_ += static_cast<char>(value);
  }

  std::string& out_;
  std::vector<int16_t> last_;
};

}  // namespace morvex::columnar::parquet
