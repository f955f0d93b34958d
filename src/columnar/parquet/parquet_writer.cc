#include "columnar/parquet/parquet_writer.h"

#include <snappy.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "columnar/parquet/parquet_metadata.h"
#include "columnar/parquet/thrift_compact.h"

namespace morvex::columnar::parquet {

namespace {

constexpr size_t kRowGroupRows = 1048576;
constexpr size_t kPageRows = 20000;
constexpr size_t kPageBytes = 1 << 20;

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

struct ColumnKind {
  PhysicalType physical;
  bool is_unsigned = false;
};

Result<ColumnKind, ColumnarError> kind_of(const Field& field) {
  switch (field.type->id) {
    case TypeId::boolean: return ColumnKind{PhysicalType::boolean};
    case TypeId::int32:
    case TypeId::date32: return ColumnKind{PhysicalType::int32};
    case TypeId::uint32: return ColumnKind{PhysicalType::int32, true};
    case TypeId::int64:
    case TypeId::timestamp:
    case TypeId::decimal: return ColumnKind{PhysicalType::int64};
    case TypeId::uint64: return ColumnKind{PhysicalType::int64, true};
    case TypeId::float32: return ColumnKind{PhysicalType::float32};
    case TypeId::float64: return ColumnKind{PhysicalType::float64};
    case TypeId::utf8:
    case TypeId::binary: return ColumnKind{PhysicalType::byte_array};
    default:
      return std::unexpected(unsupported("Parquet column '" + field.name + "' of type " + to_string(*field.type) +
                                         " cannot be written yet"));
  }
}

void put_le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

// The PLAIN bytes of one value, also the form statistics take.
std::string plain_value(const Array& column, size_t row, PhysicalType physical) {
  std::string out;
  switch (physical) {
    case PhysicalType::boolean: out += static_cast<char>(column.boolean_at(row) ? 1 : 0); break;
    case PhysicalType::int32: put_le(out, column.uint_at(row), 4); break;
    case PhysicalType::int64: put_le(out, column.uint_at(row), 8); break;
    case PhysicalType::float32: put_le(out, std::bit_cast<uint32_t>(column.float32_at(row)), 4); break;
    case PhysicalType::float64: put_le(out, std::bit_cast<uint64_t>(column.float64_at(row)), 8); break;
    default: out += column.bytes_at(row); break;
  }
  return out;
}

struct Stats {
  const Array* min_column = nullptr;
  size_t min_row = 0;
  const Array* max_column = nullptr;
  size_t max_row = 0;
  int64_t nulls = 0;

  void add(const Array& column, size_t row, const ColumnKind& kind) {
    if (column.is_null(row)) {
      ++nulls;
      return;
    }
    if ((kind.physical == PhysicalType::float32 || kind.physical == PhysicalType::float64) &&
        std::isnan(column.floating_at(row))) {
      return;  // NaN has no place in the order
    }
    if (min_column == nullptr || less(column, row, *min_column, min_row, kind)) {
      min_column = &column;
      min_row = row;
    }
    if (max_column == nullptr || less(*max_column, max_row, column, row, kind)) {
      max_column = &column;
      max_row = row;
    }
  }
  void merge(const Stats& other, const ColumnKind& kind) {
    nulls += other.nulls;
    if (other.min_column != nullptr &&
        (min_column == nullptr || less(*other.min_column, other.min_row, *min_column, min_row, kind))) {
      min_column = other.min_column;
      min_row = other.min_row;
    }
    if (other.max_column != nullptr &&
        (max_column == nullptr || less(*max_column, max_row, *other.max_column, other.max_row, kind))) {
      max_column = other.max_column;
      max_row = other.max_row;
    }
  }
  void write(ThriftWriter& thrift, int16_t id, const ColumnKind& kind) const {
    thrift.begin(id);
    thrift.i64(3, nulls);
    if (max_column != nullptr) {
      thrift.binary(5, plain_value(*max_column, max_row, kind.physical));
      thrift.binary(6, plain_value(*min_column, min_row, kind.physical));
    }
    thrift.end();
  }

 private:
  static bool less(const Array& a, size_t a_row, const Array& b, size_t b_row, const ColumnKind& kind) {
    switch (kind.physical) {
      case PhysicalType::boolean: return !a.boolean_at(a_row) && b.boolean_at(b_row);
      case PhysicalType::int32:
      case PhysicalType::int64:
        return kind.is_unsigned ? a.uint_at(a_row) < b.uint_at(b_row) : a.int_at(a_row) < b.int_at(b_row);
      case PhysicalType::float32:
      case PhysicalType::float64: return a.floating_at(a_row) < b.floating_at(b_row);
      default: return a.bytes_at(a_row) < b.bytes_at(b_row);
    }
  }
};

// One row position across the batches: (batch, row).
struct RowRef {
  size_t batch;
  size_t row;
};

struct ChunkMeta {
  int64_t offset = 0;
  int64_t uncompressed = 0;
  int64_t compressed = 0;
  int64_t values = 0;
  Stats stats;
};

void write_schema_element(ThriftWriter& thrift, const Field& field, const ColumnKind& kind) {
  thrift.begin_element();
  thrift.i32(1, static_cast<int32_t>(kind.physical));
  thrift.i32(3, field.nullable ? 1 : 0);
  thrift.binary(4, field.name);
  const DataType& type = *field.type;
  std::optional<int32_t> converted;
  switch (type.id) {
    case TypeId::utf8: converted = 0; break;
    case TypeId::uint32: converted = 13; break;
    case TypeId::uint64: converted = 14; break;
    case TypeId::date32: converted = 6; break;
    case TypeId::decimal: converted = 5; break;
    case TypeId::timestamp:
      if (type.unit == TimeUnit::millisecond) converted = 9;
      if (type.unit == TimeUnit::microsecond) converted = 10;
      break;
    default: break;
  }
  if (converted) thrift.i32(6, *converted);
  if (type.id == TypeId::decimal) {
    thrift.i32(7, type.scale);
    thrift.i32(8, type.precision);
  }
  // LogicalType, the union newer readers prefer.
  switch (type.id) {
    case TypeId::utf8:
      thrift.begin(10);
      thrift.begin(1);
      thrift.end();
      thrift.end();
      break;
    case TypeId::uint32:
    case TypeId::uint64:
      thrift.begin(10);
      thrift.begin(10);
      thrift.i8(1, type.id == TypeId::uint32 ? 32 : 64);
      thrift.boolean(2, false);
      thrift.end();
      thrift.end();
      break;
    case TypeId::date32:
      thrift.begin(10);
      thrift.begin(6);
      thrift.end();
      thrift.end();
      break;
    case TypeId::decimal:
      thrift.begin(10);
      thrift.begin(5);
      thrift.i32(1, type.scale);
      thrift.i32(2, type.precision);
      thrift.end();
      thrift.end();
      break;
    case TypeId::timestamp:
      thrift.begin(10);
      thrift.begin(8);
      thrift.boolean(1, !type.timezone.empty());
      thrift.begin(2);
      thrift.begin(type.unit == TimeUnit::millisecond ? 1 : type.unit == TimeUnit::nanosecond ? 3 : 2);
      thrift.end();
      thrift.end();
      thrift.end();
      thrift.end();
      break;
    default: break;
  }
  thrift.end();
}

}  // namespace

Result<std::string, ColumnarError> encode_parquet(const Schema& schema, std::span<const RecordBatch> batches) {
  std::vector<ColumnKind> kinds;
  for (const auto& field : schema.fields) {
    MORVEX_ASSIGN_OR_RETURN(auto kind, kind_of(field));
    kinds.push_back(kind);
  }
  std::vector<RowRef> rows;
  for (size_t b = 0; b < batches.size(); ++b) {
    for (size_t r = 0; r < batches[b].num_rows(); ++r) rows.push_back({b, r});
  }
  std::string out = "PAR1";
  struct GroupMeta {
    std::vector<ChunkMeta> chunks;
    int64_t rows = 0;
  };
  std::vector<GroupMeta> groups;
  // A file without rows has no row group.
  for (size_t group_start = 0; group_start < rows.size(); group_start += kRowGroupRows) {
    const size_t group_end = std::min(rows.size(), group_start + kRowGroupRows);
    GroupMeta group;
    group.rows = static_cast<int64_t>(group_end - group_start);
    for (size_t c = 0; c < kinds.size(); ++c) {
      const ColumnKind& kind = kinds[c];
      const bool optional = schema.fields[c].nullable;
      ChunkMeta chunk;
      chunk.offset = static_cast<int64_t>(out.size());
      size_t at = group_start;
      while (at < group_end) {
        // One page: up to kPageRows rows or about kPageBytes of values.
        std::string values, levels;
        size_t page_end = at, bytes = 0;
        Stats page_stats;
        std::vector<uint8_t> defined;
        while (page_end < group_end && page_end - at < kPageRows && bytes < kPageBytes) {
          const Array& column = batches[rows[page_end].batch].column(c);
          size_t row = rows[page_end].row;
          page_stats.add(column, row, kind);
          defined.push_back(column.is_null(row) ? 0 : 1);
          if (!column.is_null(row)) {
            if (kind.physical == PhysicalType::boolean) {
              values += static_cast<char>(column.boolean_at(row) ? 1 : 0);  // packed below
            } else if (kind.physical == PhysicalType::byte_array) {
              put_le(values, column.bytes_at(row).size(), 4);
              values += column.bytes_at(row);
            } else {
              values += plain_value(column, row, kind.physical);
            }
          }
          bytes = values.size();
          ++page_end;
        }
        if (kind.physical == PhysicalType::boolean) {
          std::string packed((values.size() + 7) / 8, '\0');
          for (size_t i = 0; i < values.size(); ++i) {
            if (values[i]) packed[i / 8] = static_cast<char>(packed[i / 8] | (1 << (i % 8)));
          }
          values = std::move(packed);
        }
        std::string body;
        if (optional) {
          // Definition levels: bit-packed runs of width 1, after their length.
          std::string run;
          size_t groups_of_eight = (defined.size() + 7) / 8;
          uint64_t header = (groups_of_eight << 1) | 1;
          while (header >= 0x80) {
            run += static_cast<char>((header & 0x7f) | 0x80);
            header >>= 7;
          }
          run += static_cast<char>(header);
          std::string bits(groups_of_eight, '\0');
          for (size_t i = 0; i < defined.size(); ++i) {
            if (defined[i]) bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
          }
          run += bits;
          put_le(body, run.size(), 4);
          body += run;
        }
        body += values;
        std::string compressed;
        snappy::Compress(body.data(), body.size(), &compressed);
        std::string header_bytes;
        ThriftWriter thrift(header_bytes);
        thrift.i32(1, 0);
        thrift.i32(2, static_cast<int64_t>(body.size()));
        thrift.i32(3, static_cast<int64_t>(compressed.size()));
        thrift.begin(5);
        thrift.i32(1, static_cast<int64_t>(page_end - at));
        thrift.i32(2, 0);
        thrift.i32(3, 3);
        thrift.i32(4, 3);
        page_stats.write(thrift, 5, kind);
        thrift.end();
        header_bytes += '\0';
        out += header_bytes;
        out += compressed;
        chunk.uncompressed += static_cast<int64_t>(header_bytes.size() + body.size());
        chunk.compressed += static_cast<int64_t>(header_bytes.size() + compressed.size());
        chunk.values += static_cast<int64_t>(page_end - at);
        chunk.stats.merge(page_stats, kind);
        at = page_end;
      }
      group.chunks.push_back(chunk);
    }
    groups.push_back(std::move(group));
  }
  std::string footer;
  ThriftWriter thrift(footer);
  thrift.i32(1, 1);
  thrift.list(2, ThriftType::structure, schema.fields.size() + 1);
  thrift.begin_element();
  thrift.binary(4, "arrow_schema");
  thrift.i32(5, static_cast<int64_t>(schema.fields.size()));
  thrift.end();
  for (size_t c = 0; c < schema.fields.size(); ++c) write_schema_element(thrift, schema.fields[c], kinds[c]);
  thrift.i64(3, static_cast<int64_t>(rows.size()));
  thrift.list(4, ThriftType::structure, groups.size());
  for (const auto& group : groups) {
    thrift.begin_element();
    thrift.list(1, ThriftType::structure, group.chunks.size());
    int64_t total = 0;
    for (size_t c = 0; c < group.chunks.size(); ++c) {
      const ChunkMeta& chunk = group.chunks[c];
      total += chunk.uncompressed;
      thrift.begin_element();
      thrift.i64(2, chunk.offset);
      thrift.begin(3);
      thrift.i32(1, static_cast<int32_t>(kinds[c].physical));
      thrift.list(2, ThriftType::i32, 2);
      thrift.raw_i32(0);
      thrift.raw_i32(3);
      thrift.list(3, ThriftType::binary, 1);
      thrift.raw_binary(schema.fields[c].name);
      thrift.i32(4, static_cast<int32_t>(Codec::snappy));
      thrift.i64(5, chunk.values);
      thrift.i64(6, chunk.uncompressed);
      thrift.i64(7, chunk.compressed);
      thrift.i64(9, chunk.offset);
      chunk.stats.write(thrift, 12, kinds[c]);
      thrift.end();
      thrift.end();
    }
    thrift.i64(2, total);
    thrift.i64(3, group.rows);
    thrift.end();
  }
  if (!schema.metadata.empty()) {
    thrift.list(5, ThriftType::structure, schema.metadata.size());
    for (const auto& [key, value] : schema.metadata) {
      thrift.begin_element();
      thrift.binary(1, key);
      thrift.binary(2, value);
      thrift.end();
    }
  }
  thrift.binary(6, "morvex columnar");
  footer += '\0';
  out += footer;
  put_le(out, footer.size(), 4);
  out += "PAR1";
  return out;
}

}  // namespace morvex::columnar::parquet
