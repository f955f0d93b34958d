#include "columnar/parquet/parquet_reader.h"

#include <bit>
#include <memory>

#include "columnar/parquet/page_codec.h"
#include "columnar/parquet/page_encodings.h"
#include "columnar/parquet/parquet_metadata.h"

namespace morvex::columnar::parquet {

namespace {

constexpr std::string_view kMagic = "PAR1";

ParquetReadError open_error(ColumnarError error) { return {ParquetReadError::Stage::open, std::move(error)}; }
ParquetReadError read_error(ColumnarError error) { return {ParquetReadError::Stage::read, std::move(error)}; }

Result<DataType, ColumnarError> arrow_type(const SchemaElement& element) {
  const PhysicalType type = *element.type;
  switch (type) {
    case PhysicalType::boolean: return DataType::of(TypeId::boolean);
    case PhysicalType::int32:
      if (element.logical == Logical::date) return DataType::of(TypeId::date32);
      if (element.logical == Logical::decimal) return DataType::decimal_of(element.precision, element.scale);
      if (element.logical == Logical::integer && !element.integer_signed) return DataType::of(TypeId::uint32);
      return DataType::of(TypeId::int32);
    case PhysicalType::int64:
      if (element.logical == Logical::timestamp) {
        TimeUnit unit = element.time_unit == 0 ? TimeUnit::millisecond
                        : element.time_unit == 2 ? TimeUnit::nanosecond
                                                 : TimeUnit::microsecond;
        return DataType::timestamp_of(unit, element.utc_adjusted ? "UTC" : "");
      }
      if (element.logical == Logical::decimal) return DataType::decimal_of(element.precision, element.scale);
      if (element.logical == Logical::integer && !element.integer_signed) return DataType::of(TypeId::uint64);
      return DataType::of(TypeId::int64);
    case PhysicalType::int96: return DataType::timestamp_of(TimeUnit::nanosecond);
    case PhysicalType::float32: return DataType::of(TypeId::float32);
    case PhysicalType::float64: return DataType::of(TypeId::float64);
    case PhysicalType::byte_array:
      if (element.logical == Logical::string || element.logical == Logical::json) return DataType::of(TypeId::utf8);
      return DataType::of(TypeId::binary);
    case PhysicalType::fixed_len_byte_array:
      if (element.logical == Logical::decimal) {
        if (element.precision > 18) {
          return std::unexpected(unsupported("decimal column '" + element.name + "' is wider than 18 digits"));
        }
        return DataType::decimal_of(element.precision, element.scale);
      }
      return DataType::of(TypeId::binary);
  }
  return std::unexpected(malformed("unknown physical type"));
}

// A big-endian two's-complement decimal of at most 8 significant bytes.
Result<int64_t, ColumnarError> decimal_from_bytes(std::string_view bytes) {
  int64_t value = (!bytes.empty() && (static_cast<uint8_t>(bytes[0]) & 0x80)) ? -1 : 0;
  size_t skip = bytes.size() > 8 ? bytes.size() - 8 : 0;
  for (size_t i = 0; i < skip; ++i) {
    if (static_cast<uint8_t>(bytes[i]) != (value < 0 ? 0xff : 0x00)) {
      return std::unexpected(unsupported("decimal value wider than 64 bits"));
    }
  }
  for (size_t i = skip; i < bytes.size(); ++i) {
    value = static_cast<int64_t>((static_cast<uint64_t>(value) << 8) | static_cast<uint8_t>(bytes[i]));
  }
  return value;
}

// Appends decoded values of one column to kBatchRows-row pieces.
class ColumnSink {
 public:
  explicit ColumnSink(DataType type) : builder_(std::move(type)) {}

  Result<void, ColumnarError> append(const PageValues& values, size_t index) {
    const DataType& type = builder_.type();
    if (!values.bytes.empty()) {
      std::string_view bytes = values.bytes[index];
      if (type.id == TypeId::decimal) {
        MORVEX_ASSIGN_OR_RETURN(int64_t value, decimal_from_bytes(bytes));
        builder_.append_int(value);
      } else {
        builder_.append_bytes(bytes);
      }
    } else {
      uint64_t word = values.words[index];
      switch (type.id) {
        case TypeId::boolean: builder_.append_boolean(word != 0); break;
        case TypeId::uint32: builder_.append_uint(word & 0xffffffffu); break;
        case TypeId::uint64: builder_.append_uint(word); break;
        case TypeId::float32: builder_.append_float32(std::bit_cast<float>(static_cast<uint32_t>(word))); break;
        case TypeId::float64: builder_.append_float64(std::bit_cast<double>(word)); break;
        default: builder_.append_int(static_cast<int64_t>(word)); break;
      }
    }
    cut();
    return {};
  }
  void append_null() {
    builder_.append_null();
    cut();
  }
  std::vector<Array> finish() {
    if (builder_.length() > 0) pieces_.push_back(builder_.finish());
    return std::move(pieces_);
  }

 private:
  void cut() {
    if (builder_.length() == kBatchRows) pieces_.push_back(builder_.finish());
  }

  ArrayBuilder builder_;
  std::vector<Array> pieces_;
};

int bit_width_of(uint32_t max_value) { return max_value == 0 ? 0 : std::bit_width(max_value); }

struct ColumnPlan {
  const SchemaElement* element = nullptr;
  int16_t max_definition = 0;
};

// Reads one column chunk's pages into the sink.
Result<void, ColumnarError> read_chunk(std::string_view file, const ColumnChunkMeta& chunk, const ColumnPlan& plan,
                                       int64_t rows, ColumnSink& sink) {
  int64_t start = chunk.dictionary_page_offset && *chunk.dictionary_page_offset > 0
                      ? std::min(*chunk.dictionary_page_offset, chunk.data_page_offset)
                      : chunk.data_page_offset;
  if (start < 4 || chunk.total_compressed_size < 0 || static_cast<uint64_t>(start) > file.size() ||
      static_cast<uint64_t>(chunk.total_compressed_size) > file.size() - static_cast<uint64_t>(start)) {
    return std::unexpected(malformed("column chunk lies outside the file"));
  }
  std::string_view bytes = file.substr(static_cast<size_t>(start), static_cast<size_t>(chunk.total_compressed_size));
  const SchemaElement& element = *plan.element;
  std::string dictionary_buffer;
  PageValues dictionary;
  bool has_dictionary = false;
  std::vector<uint32_t> levels;
  std::vector<uint32_t> indices;
  int64_t values_seen = 0;
  size_t pos = 0;
  while (values_seen < rows) {
    if (pos >= bytes.size()) return std::unexpected(malformed("column chunk ends before all its values"));
    MORVEX_ASSIGN_OR_RETURN(auto parsed, read_page_header(bytes.substr(pos)));
    auto [header, header_size] = parsed;
    pos += header_size;
    if (static_cast<size_t>(header.compressed_size) > bytes.size() - pos) {
      return std::unexpected(malformed("page extends past its column chunk"));
    }
    std::string_view page = bytes.substr(pos, static_cast<size_t>(header.compressed_size));
    pos += page.size();
    if (header.type == PageType::dictionary_page) {
      if (has_dictionary) return std::unexpected(malformed("column chunk with two dictionary pages"));
      MORVEX_ASSIGN_OR_RETURN(dictionary_buffer,
                              decompress_page(chunk.codec, page, static_cast<size_t>(header.uncompressed_size)));
      MORVEX_TRY(decode_plain(dictionary_buffer, *element.type, element.type_length,
                              static_cast<size_t>(header.num_values), dictionary));
      has_dictionary = true;
      continue;
    }
    if (header.type != PageType::data_page && header.type != PageType::data_page_v2) continue;  // index pages
    if (header.num_values > rows - values_seen) return std::unexpected(malformed("page holds more values than its row group"));
    const size_t count = static_cast<size_t>(header.num_values);
    std::string buffer;
    std::string_view values_data;
    levels.clear();
    const int level_width = bit_width_of(static_cast<uint32_t>(plan.max_definition));
    if (header.type == PageType::data_page) {
      MORVEX_ASSIGN_OR_RETURN(buffer, decompress_page(chunk.codec, page, static_cast<size_t>(header.uncompressed_size)));
      std::string_view data = buffer;
      if (plan.max_definition > 0) {
        if (data.size() < 4) return std::unexpected(malformed("definition levels cut short"));
        uint32_t length = static_cast<uint32_t>(static_cast<uint8_t>(data[0])) |
                          static_cast<uint32_t>(static_cast<uint8_t>(data[1])) << 8 |
                          static_cast<uint32_t>(static_cast<uint8_t>(data[2])) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(data[3])) << 24;
        if (length > data.size() - 4) return std::unexpected(malformed("definition levels cut short"));
        MORVEX_TRY(decode_hybrid(data.substr(4, length), level_width, count, levels));
        data.remove_prefix(4 + length);
      }
      values_data = data;
    } else {
      size_t level_bytes = static_cast<size_t>(header.definition_levels_length) +
                           static_cast<size_t>(header.repetition_levels_length);
      if (level_bytes > page.size()) return std::unexpected(malformed("page levels longer than the page"));
      std::string_view definition = page.substr(static_cast<size_t>(header.repetition_levels_length),
                                                static_cast<size_t>(header.definition_levels_length));
      if (plan.max_definition > 0) MORVEX_TRY(decode_hybrid(definition, level_width, count, levels));
      std::string_view rest = page.substr(level_bytes);
      if (static_cast<size_t>(header.uncompressed_size) < level_bytes) {
        return std::unexpected(malformed("page smaller than its levels"));
      }
      if (header.is_compressed) {
        MORVEX_ASSIGN_OR_RETURN(buffer, decompress_page(chunk.codec, rest,
                                                        static_cast<size_t>(header.uncompressed_size) - level_bytes));
        values_data = buffer;
      } else {
        values_data = rest;
      }
    }
    size_t present = count;
    if (plan.max_definition > 0) {
      present = 0;
      for (uint32_t level : levels) present += level == static_cast<uint32_t>(plan.max_definition) ? 1 : 0;
    }
    PageValues values;
    switch (header.encoding) {
      case Encoding::plain:
        MORVEX_TRY(decode_plain(values_data, *element.type, element.type_length, present, values));
        break;
      case Encoding::plain_dictionary:
      case Encoding::rle_dictionary: {
        if (!has_dictionary) return std::unexpected(malformed("dictionary-encoded page without a dictionary"));
        if (values_data.empty() && present > 0) return std::unexpected(malformed("dictionary indices cut short"));
        indices.clear();
        if (present > 0) {
          MORVEX_TRY(decode_hybrid(values_data.substr(1), static_cast<uint8_t>(values_data[0]), present, indices));
        }
        for (uint32_t index : indices) {
          if (index >= dictionary.size()) return std::unexpected(malformed("dictionary index out of range"));
          if (dictionary.bytes.empty()) {
            values.words.push_back(dictionary.words[index]);
          } else {
            values.bytes.push_back(dictionary.bytes[index]);
          }
        }
        break;
      }
      case Encoding::rle: {
        if (*element.type != PhysicalType::boolean) return std::unexpected(unsupported("RLE values on a non-boolean column"));
        if (values_data.size() < 4) return std::unexpected(malformed("RLE boolean values cut short"));
        indices.clear();
        MORVEX_TRY(decode_hybrid(values_data.substr(4), 1, present, indices));
        for (uint32_t v : indices) values.words.push_back(v);
        break;
      }
      case Encoding::delta_binary_packed:
        MORVEX_TRY(decode_delta_binary_packed(values_data, *element.type, present, values));
        break;
      case Encoding::delta_length_byte_array:
        MORVEX_TRY(decode_delta_length_byte_array(values_data, present, values));
        break;
      case Encoding::delta_byte_array:
        MORVEX_TRY(decode_delta_byte_array(values_data, present, values));
        break;
      case Encoding::byte_stream_split:
        MORVEX_TRY(decode_byte_stream_split(values_data, *element.type, present, values));
        break;
      default:
        return std::unexpected(unsupported("Parquet encoding " + std::to_string(static_cast<int>(header.encoding)) +
                                           " is not supported"));
    }
    if (values.size() != present) return std::unexpected(malformed("page holds fewer values than its levels say"));
    size_t next = 0;
    for (size_t i = 0; i < count; ++i) {
      if (plan.max_definition > 0 && levels[i] != static_cast<uint32_t>(plan.max_definition)) {
        sink.append_null();
      } else {
        MORVEX_TRY(sink.append(values, next++));
      }
    }
    values_seen += header.num_values;
  }
  return {};
}

}  // namespace

Result<Table, ParquetReadError> read_parquet(std::string_view file) {
  if (file.size() < 12 || file.substr(0, 4) != kMagic || file.substr(file.size() - 4) != kMagic) {
    return std::unexpected(open_error(malformed("file is not a Parquet file or is shorter than its footer")));
  }
  const char* length_at = file.data() + file.size() - 8;
  uint32_t footer_length = 0;
  for (int i = 0; i < 4; ++i) footer_length |= static_cast<uint32_t>(static_cast<uint8_t>(length_at[i])) << (8 * i);
  if (footer_length > file.size() - 12) {
    return std::unexpected(open_error(malformed("footer length " + std::to_string(footer_length) +
                                                " exceeds the file size " + std::to_string(file.size()))));
  }
  std::string_view footer = file.substr(file.size() - 8 - footer_length, footer_length);
  auto meta = read_file_meta(footer);
  if (!meta) return std::unexpected(open_error(meta.error()));
  if (meta->schema.empty()) return std::unexpected(open_error(malformed("Parquet schema without a root")));
  // Flat columns only: every child of the root is a leaf.
  const SchemaElement& root = meta->schema[0];
  if (root.num_children < 0 || static_cast<size_t>(root.num_children) != meta->schema.size() - 1) {
    for (size_t i = 1; i < meta->schema.size(); ++i) {
      if (!meta->schema[i].type) {
        return std::unexpected(open_error(unsupported("nested Parquet column '" + meta->schema[i].name +
                                                      "' is not supported")));
      }
    }
    return std::unexpected(open_error(malformed("Parquet schema tree does not match its child counts")));
  }
  auto schema = std::make_shared<Schema>();
  std::vector<ColumnPlan> plans;
  for (size_t i = 1; i < meta->schema.size(); ++i) {
    const SchemaElement& element = meta->schema[i];
    if (!element.type || element.num_children > 0) {
      return std::unexpected(open_error(unsupported("nested Parquet column '" + element.name + "' is not supported")));
    }
    if (element.repetition == Repetition::repeated) {
      return std::unexpected(open_error(unsupported("repeated Parquet column '" + element.name + "' is not supported")));
    }
    auto type = arrow_type(element);
    if (!type) return std::unexpected(open_error(type.error()));
    schema->fields.emplace_back(element.name, std::move(*type), element.repetition == Repetition::optional);
    plans.push_back(ColumnPlan{&element, static_cast<int16_t>(element.repetition == Repetition::optional ? 1 : 0)});
  }
  schema->metadata = meta->key_value;
  int64_t total_rows = 0;
  for (const auto& group : meta->row_groups) {
    if (group.columns.size() != plans.size()) {
      return std::unexpected(open_error(malformed("row group column count does not match the schema")));
    }
    if (group.num_rows < 0 || group.num_rows > INT64_MAX - total_rows) {
      return std::unexpected(open_error(malformed("invalid row group row count")));
    }
    total_rows += group.num_rows;
  }
  if (total_rows != meta->num_rows) {
    return std::unexpected(open_error(malformed("row groups hold " + std::to_string(total_rows) +
                                                " rows, the file declares " + std::to_string(meta->num_rows))));
  }
  std::vector<std::vector<Array>> columns;
  for (size_t c = 0; c < plans.size(); ++c) {
    ColumnSink sink(*schema->fields[c].type);
    for (const auto& group : meta->row_groups) {
      const auto& chunk = group.columns[c];
      if (chunk.type != *plans[c].element->type) {
        return std::unexpected(read_error(malformed("column chunk type does not match the schema")));
      }
      auto read = read_chunk(file, chunk, plans[c], group.num_rows, sink);
      if (!read) return std::unexpected(read_error(read.error()));
    }
    columns.push_back(sink.finish());
  }
  Table table;
  table.schema = schema;
  size_t batch_count = (static_cast<size_t>(total_rows) + kBatchRows - 1) / kBatchRows;
  for (size_t b = 0; b < batch_count; ++b) {
    std::vector<Array> batch_columns;
    for (auto& pieces : columns) {
      if (b >= pieces.size()) return std::unexpected(read_error(malformed("column holds fewer rows than the file")));
      batch_columns.push_back(std::move(pieces[b]));
    }
    auto batch = RecordBatch::make(schema, std::move(batch_columns));
    if (!batch) return std::unexpected(read_error(batch.error()));
    table.batches.push_back(std::move(*batch));
  }
  return table;
}

}  // namespace morvex::columnar::parquet
