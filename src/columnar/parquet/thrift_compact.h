// A reader of the Thrift compact protocol, the encoding of Parquet's footer
// and page headers. Every length and count is checked against the bytes that
// remain before anything is allocated or skipped; nesting is limited.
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

}  // namespace morvex::columnar::parquet
