// The parts of Parquet's file metadata (the footer) and page headers that
// our reader uses, read from their Thrift compact encoding. Fields we do not
// use are skipped; unknown fields too, so newer writers' files still read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "columnar/columnar_error.h"
#include "core/result.h"

namespace morvex::columnar::parquet {

enum class PhysicalType : int32_t {
  boolean = 0,
  int32 = 1,
  int64 = 2,
  int96 = 3,
  float32 = 4,
  float64 = 5,
  byte_array = 6,
  fixed_len_byte_array = 7,
};

enum class Repetition : int32_t { required = 0, optional = 1, repeated = 2 };

enum class Codec : int32_t { uncompressed = 0, snappy = 1, gzip = 2, lzo = 3, brotli = 4, lz4 = 5, zstd = 6, lz4_raw = 7 };

// The codec as the format names it ("SNAPPY", "LZ4_RAW"); its number ("42")
// for one the format does not define, so "compression codec {}" reads right
// either way.
std::string codec_name(Codec codec);

enum class Encoding : int32_t {
  plain = 0,
  plain_dictionary = 2,
  rle = 3,
  bit_packed = 4,
  delta_binary_packed = 5,
  delta_length_byte_array = 6,
  delta_byte_array = 7,
  rle_dictionary = 8,
  byte_stream_split = 9,
};

enum class PageType : int32_t { data_page = 0, index_page = 1, dictionary_page = 2, data_page_v2 = 3 };

// The logical annotation of a schema element, from LogicalType or, in older
// files, ConvertedType.
enum class Logical : uint8_t { none, string, map, list, decimal, date, time, timestamp, integer, json, uuid, interval, other };

struct SchemaElement {
  std::optional<PhysicalType> type;  // absent for groups
  int32_t type_length = 0;
  Repetition repetition = Repetition::required;
  std::string name;
  int32_t num_children = 0;
  Logical logical = Logical::none;
  int32_t scale = 0;
  int32_t precision = 0;
  int32_t integer_bits = 0;  // integer: 8, 16, 32 or 64
  bool integer_signed = true;
  bool utc_adjusted = false;  // timestamp, time
  int time_unit = 1;          // timestamp, time: 0 millis, 1 micros, 2 nanos
};

struct ColumnChunkMeta {
  PhysicalType type = PhysicalType::boolean;
  Codec codec = Codec::uncompressed;
  int64_t num_values = 0;
  int64_t total_compressed_size = 0;
  int64_t data_page_offset = 0;
  std::optional<int64_t> dictionary_page_offset;
  std::vector<std::string> path;
};

struct RowGroupMeta {
  std::vector<ColumnChunkMeta> columns;
  int64_t num_rows = 0;
};

struct FileMeta {
  std::vector<SchemaElement> schema;
  int64_t num_rows = 0;
  std::vector<RowGroupMeta> row_groups;
  std::vector<std::pair<std::string, std::string>> key_value;
};

struct PageHeader {
  PageType type = PageType::data_page;
  int32_t uncompressed_size = 0;
  int32_t compressed_size = 0;
  int32_t num_values = 0;
  Encoding encoding = Encoding::plain;
  // Version 2 data pages.
  int32_t num_nulls = 0;
  int32_t num_rows = 0;
  int32_t definition_levels_length = 0;
  int32_t repetition_levels_length = 0;
  bool is_compressed = true;
  // The CRC-32 of the page's bytes after the header, where the writer
  // stored one.
  std::optional<uint32_t> crc;
};

Result<FileMeta, ColumnarError> read_file_meta(std::string_view footer);
// The header at the start of `bytes`, and how many bytes it took.
Result<std::pair<PageHeader, size_t>, ColumnarError> read_page_header(std::string_view bytes);

}  // namespace morvex::columnar::parquet
