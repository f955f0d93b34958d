/*
 * Decodes Thrift compact data by moving one cursor, pos_, forward over a borrowed view of bytes. A
 * caller opens a struct with begin_struct, loops on next_field until the type is stop, consumes
 * each value with the matching read call or skip, then calls end_struct. A value left unread would
 * be taken for the next field header. depth_ selects the slot of last_id_ that holds the previous
 * field id of the open struct, so an inner struct does not disturb the id sequence of the outer
 * one.
 */
#include "columnar/parquet/thrift_compact.h"

namespace morvex::columnar::parquet {

namespace {

// Must stay below the 64 slots of last_id_: with this limit the deepest index used is 47.
constexpr int kMaxDepth = 48;

ColumnarError cut_short() { return malformed("Thrift structure ends before its data"); }

}  // namespace

Result<uint8_t, ColumnarError> ThriftReader::read_byte() {
  if (pos_ >= bytes_.size()) return std::unexpected(cut_short());
  return static_cast<uint8_t>(bytes_[pos_++]);
}

// Each byte carries seven bits, lowest group first, and a set high bit means more follow: AC 02
// gives 44 + (2 << 7) = 300. The last shift tried is 63, which is the tenth byte.
Result<uint64_t, ColumnarError> ThriftReader::read_varint() {
  uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    MORVEX_ASSIGN_OR_RETURN(uint8_t byte, read_byte());
    value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  return std::unexpected(malformed("Thrift varint longer than 10 bytes"));
}

Result<void, ColumnarError> ThriftReader::begin_struct() {
  if (depth_ + 1 >= kMaxDepth) return std::unexpected(malformed("Thrift structures nested too deeply"));
  // Ids count from 0 in each struct, so this clears what an earlier struct at the same depth left
  // in the slot.
  last_id_[++depth_] = 0;
  return {};
}

void ThriftReader::end_struct() {
  if (depth_ > 0) --depth_;
}

Result<ThriftField, ColumnarError> ThriftReader::next_field() {
  MORVEX_ASSIGN_OR_RETURN(uint8_t header, read_byte());
  ThriftField field;
  uint8_t type = header & 0x0f;
  if (type == 0) return field;
  if (type > 12) return std::unexpected(malformed("unknown Thrift type " + std::to_string(type)));
  field.type = static_cast<ThriftType>(type);
  uint8_t delta = header >> 4;
  if (delta != 0) {
    // After field 4, header 0x35 has delta 3 and type 5, giving an i32 with id 7.
    field.id = static_cast<int16_t>(last_id_[depth_] + delta);
  } else {
    MORVEX_ASSIGN_OR_RETURN(int64_t id, read_int());
    field.id = static_cast<int16_t>(id);
  }
  last_id_[depth_] = field.id;
  return field;
}

// Moves no cursor: a boolean field's value is its type nibble, which next_field has already
// consumed.
Result<bool, ColumnarError> ThriftReader::read_bool(const ThriftField& field) {
  if (field.type == ThriftType::boolean_true) return true;
  if (field.type == ThriftType::boolean_false) return false;
  return std::unexpected(malformed("Thrift field " + std::to_string(field.id) + " is not a boolean"));
}

Result<int64_t, ColumnarError> ThriftReader::read_int() {
  MORVEX_ASSIGN_OR_RETURN(uint64_t raw, read_varint());
  // Undoes zigzag, where the lowest bit holds the sign: raw 4 gives 2 ^ 0 = 2, raw 3 gives 1 ^ -1
  // = -2.
  return static_cast<int64_t>(raw >> 1) ^ -static_cast<int64_t>(raw & 1);
}

Result<int32_t, ColumnarError> ThriftReader::read_i32() {
  MORVEX_ASSIGN_OR_RETURN(int64_t value, read_int());
  if (value < INT32_MIN || value > INT32_MAX) return std::unexpected(malformed("Thrift i32 out of range"));
  return static_cast<int32_t>(value);
}

Result<std::string_view, ColumnarError> ThriftReader::read_binary() {
  MORVEX_ASSIGN_OR_RETURN(uint64_t length, read_varint());
  // Compared by subtraction because pos_ never passes the end, while pos_ + length could wrap for
  // a huge length.
  if (length > bytes_.size() - pos_) return std::unexpected(cut_short());
  // This is a view into the input, not a copy, so it is valid only while the caller's buffer
  // lives.
  std::string_view value = bytes_.substr(pos_, length);
  pos_ += length;
  return value;
}

Result<ThriftList, ColumnarError> ThriftReader::read_list_header() {
  MORVEX_ASSIGN_OR_RETURN(uint8_t header, read_byte());
  ThriftList list;
  list.element = static_cast<ThriftType>(header & 0x0f);
  uint64_t size = header >> 4;
  if (size == 15) {
    MORVEX_ASSIGN_OR_RETURN(size, read_varint());
  }
  if (size > bytes_.size() - pos_) return std::unexpected(cut_short());
  list.size = static_cast<uint32_t>(size);
  return list;
}

Result<void, ColumnarError> ThriftReader::skip(ThriftType type) {
  switch (type) {
    case ThriftType::boolean_true:
    case ThriftType::boolean_false:
      return {};
    case ThriftType::i8: {
      MORVEX_TRY(read_byte());
      return {};
    }
    case ThriftType::i16:
    case ThriftType::i32:
    case ThriftType::i64: {
      MORVEX_TRY(read_varint());
      return {};
    }
    case ThriftType::dbl:
      if (bytes_.size() - pos_ < 8) return std::unexpected(cut_short());
      pos_ += 8;
      return {};
    case ThriftType::binary: {
      MORVEX_TRY(read_binary());
      return {};
    }
    case ThriftType::list:
    case ThriftType::set: {
      MORVEX_ASSIGN_OR_RETURN(auto list, read_list_header());
      if (depth_ + 1 >= kMaxDepth) return std::unexpected(malformed("Thrift structures nested too deeply"));
      // A list has no field ids but still takes a level, so lists within lists reach the depth
      // limit too. The error exits in the loop lower depth_ by hand, since MORVEX_TRY would return
      // with it still raised.
      ++depth_;
      for (uint32_t i = 0; i < list.size; ++i) {
        // Booleans inside a list take one byte each.
        if (list.element == ThriftType::boolean_true || list.element == ThriftType::boolean_false) {
          auto byte = read_byte();
          if (!byte) {
            --depth_;
            return std::unexpected(byte.error());
          }
          continue;
        }
        auto skipped = skip(list.element);
        if (!skipped) {
          --depth_;
          return skipped;
        }
      }
      --depth_;
      return {};
    }
    case ThriftType::map: {
      MORVEX_ASSIGN_OR_RETURN(uint64_t size, read_varint());
      // An empty map is its size alone; reading a type byte here would swallow the next field's
      // header.
      if (size == 0) return {};
      if (size > bytes_.size() - pos_) return std::unexpected(cut_short());
      MORVEX_ASSIGN_OR_RETURN(uint8_t types, read_byte());
      for (uint64_t i = 0; i < size; ++i) {
        MORVEX_TRY(skip(static_cast<ThriftType>(types >> 4)));
        MORVEX_TRY(skip(static_cast<ThriftType>(types & 0x0f)));
      }
      return {};
    }
    case ThriftType::structure: {
      MORVEX_TRY(begin_struct());
      while (true) {
        auto field = next_field();
        if (!field) {
          end_struct();
          return std::unexpected(field.error());
        }
        if (field->type == ThriftType::stop) break;
        auto skipped = skip(field->type);
        if (!skipped) {
          end_struct();
          return skipped;
        }
      }
      end_struct();
      return {};
    }
    case ThriftType::stop:
      break;
  }
  return std::unexpected(malformed("unknown Thrift type " + std::to_string(static_cast<int>(type))));
}

}  // namespace morvex::columnar::parquet
