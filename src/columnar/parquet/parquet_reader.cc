/*
 * Reads a Parquet file held in memory into a Table of record batches. read_parquet checks the
 * markers and the footer, turns the schema tree into one ColumnPlan per leaf column, and checks
 * counts and chunk ranges before a page is decoded. Then each leaf gets its own ColumnSink, which
 * read_chunk feeds page by page through all row groups, so batches do not follow row group
 * borders. Members of structs and of lists of structs are decoded as separate columns and joined
 * afterwards. Failures before decoding carry Stage::open, later ones Stage::read.
 */
#include "columnar/parquet/parquet_reader.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <memory>

#include <zlib.h>

#include "columnar/parquet/arrow_type_hints.h"
#include "columnar/parquet/page_codec.h"
#include "columnar/parquet/page_encodings.h"
#include "columnar/parquet/parquet_metadata.h"
#include "columnar/uuid_text.h"

namespace morvex::columnar::parquet {

namespace {

constexpr std::string_view kMagic = "PAR1";

// A run of the RLE/bit-packed hybrid states any count of levels in a few
// bytes, so a file's size bounds neither its rows nor its level entries, and
// each costs memory here (every row is held at once). Rows and level entries
// (over all column chunks) are therefore held to a budget growing with the
// file: one full row group of 1,048,576 rows, plus 4,096 per byte of file.
// Real files stay far below it (a page of 20,000 nulls takes some 30 bytes,
// about 700 per byte); a forged count meets it before any allocation.
constexpr uint64_t kLevelFloor = 1048576;
constexpr uint64_t kLevelsPerByte = 4096;

ParquetReadError open_error(ColumnarError error) { return {ParquetReadError::Stage::open, std::move(error)}; }
ParquetReadError read_error(ColumnarError error) { return {ParquetReadError::Stage::read, std::move(error)}; }

// Values other than 0 and 2 give microseconds, which is also what SchemaElement starts with.
TimeUnit unit_of(const SchemaElement& element) {
  return element.time_unit == 0 ? TimeUnit::millisecond : element.time_unit == 2 ? TimeUnit::nanosecond
                                                                                 : TimeUnit::microsecond;
}

// Must be called for leaves only, since it reads element.type without testing it. The result also
// decides how append_value interprets the decoded words. Integer widths below 32 bits are not told
// apart: an unsigned 8-bit column becomes uint32, a signed one int32.
Result<DataType, ColumnarError> arrow_type(const SchemaElement& element) {
  const PhysicalType type = *element.type;
  switch (type) {
    case PhysicalType::boolean: return DataType::of(TypeId::boolean);
    case PhysicalType::int32:
      if (element.logical == Logical::date) return DataType::of(TypeId::date32);
      if (element.logical == Logical::time) {
        // A time stored in an int32 is in milliseconds by the format's rules, so time_unit is not
        // consulted here; the int64 form does use it.
        return DataType::time_of(TimeUnit::millisecond, element.utc_adjusted ? "UTC" : "");
      }
      if (element.logical == Logical::decimal) return DataType::decimal_of(element.precision, element.scale);
      if (element.logical == Logical::integer && !element.integer_signed) return DataType::of(TypeId::uint32);
      return DataType::of(TypeId::int32);
    case PhysicalType::int64:
      if (element.logical == Logical::timestamp) {
        return DataType::timestamp_of(unit_of(element), element.utc_adjusted ? "UTC" : "");
      }
      if (element.logical == Logical::time) return DataType::time_of(unit_of(element), element.utc_adjusted ? "UTC" : "");
      if (element.logical == Logical::decimal) return DataType::decimal_of(element.precision, element.scale);
      if (element.logical == Logical::integer && !element.integer_signed) return DataType::of(TypeId::uint64);
      return DataType::of(TypeId::int64);
    // The decoder has already turned INT96 into nanoseconds since the epoch, and the type carries
    // no zone.
    case PhysicalType::int96: return DataType::timestamp_of(TimeUnit::nanosecond);
    case PhysicalType::float32: return DataType::of(TypeId::float32);
    case PhysicalType::float64: return DataType::of(TypeId::float64);
    case PhysicalType::byte_array:
      if (element.logical == Logical::string || element.logical == Logical::json) return DataType::of(TypeId::utf8);
      return DataType::of(TypeId::binary);
    case PhysicalType::fixed_len_byte_array:
      if (element.logical == Logical::decimal) {
        // Decimals are held as int64. The largest 18-digit number, 10^18 - 1, fits below 2^63
        // (about 9.22 * 10^18), while 19 nines would not.
        if (element.precision > 18) {
          return std::unexpected(unsupported("decimal column '" + element.name + "' is wider than 18 digits"));
        }
        return DataType::decimal_of(element.precision, element.scale);
      }
      if (element.logical == Logical::interval) {
        // The width comes from the schema, not from the annotation, so the two can disagree.
        // Testing it once here spares a test for each value; the UUID branch below does the same.
        if (element.type_length != 12) {
          return std::unexpected(malformed("interval column '" + element.name + "' is not 12 bytes wide"));
        }
        return DataType::of(TypeId::interval);
      }
      if (element.logical == Logical::uuid) {
        if (element.type_length != static_cast<int32_t>(kUuidBytes)) {
          return std::unexpected(malformed("UUID column '" + element.name + "' is not 16 bytes wide"));
        }
        return DataType::of(TypeId::uuid);
      }
      return DataType::of(TypeId::binary);
  }
  // Reached only by a value outside the enum, which read_schema_element already refuses.
  return std::unexpected(malformed("unknown physical type"));
}

// A big-endian two's-complement decimal of at most 8 significant bytes.
Result<int64_t, ColumnarError> decimal_from_bytes(std::string_view bytes) {
  // Starting from -1 or 0 extends the sign, so short values come out right. The bytes ff 38 start
  // at -1, stay -1 after ff and become -200 after 38; the bytes 01 2c start at 0 and give 1, then
  // 300. Empty input gives 0.
  int64_t value = (!bytes.empty() && (static_cast<uint8_t>(bytes[0]) & 0x80)) ? -1 : 0;
  size_t skip = bytes.size() > 8 ? bytes.size() - 8 : 0;
  for (size_t i = 0; i < skip; ++i) {
    // Only the last eight bytes go into the result. Leading ones beyond them may do no more than
    // repeat the sign, ff for a negative value and 00 otherwise.
    if (static_cast<uint8_t>(bytes[i]) != (value < 0 ? 0xff : 0x00)) {
      return std::unexpected(unsupported("decimal value wider than 64 bits"));
    }
  }
  for (size_t i = skip; i < bytes.size(); ++i) {
    value = static_cast<int64_t>((static_cast<uint64_t>(value) << 8) | static_cast<uint8_t>(bytes[i]));
  }
  return value;
}

// Appends one decoded value to `target` as its type reads it.
Result<void, ColumnarError> append_value(ArrayBuilder& target, const PageValues& values, size_t index) {
  const DataType& type = target.type();
  // A page fills either `bytes` or `words`, so a non-empty `bytes` tells which one holds the
  // value. `index` is not tested here: read_page has made sure that as many values were decoded as
  // the levels announce.
  if (!values.bytes.empty()) {
    std::string_view bytes = values.bytes[index];
    if (type.id == TypeId::decimal) {
      MORVEX_ASSIGN_OR_RETURN(int64_t value, decimal_from_bytes(bytes));
      target.append_int(value);
    } else {
      target.append_bytes(bytes);
    }
    return {};
  }
  uint64_t word = values.words[index];
  switch (type.id) {
    case TypeId::boolean: target.append_boolean(word != 0); break;
    // 32-bit words arrive sign extended, so an unsigned 4294967295 is stored as 64 one bits. The
    // mask cuts it back to its low 32 bits.
    case TypeId::uint32: target.append_uint(word & 0xffffffffu); break;
    case TypeId::uint64: target.append_uint(word); break;
    // The word holds the float's bit pattern in its low half, so it is reinterpreted, not
    // converted as a number.
    case TypeId::float32: target.append_float32(std::bit_cast<float>(static_cast<uint32_t>(word))); break;
    case TypeId::float64: target.append_float64(std::bit_cast<double>(word)); break;
    // Signed integers, dates, times, timestamps and decimals all travel as one signed 64-bit
    // number; their type alone tells them apart.
    default: target.append_int(static_cast<int64_t>(word)); break;
  }
  return {};
}

// How the levels of one leaf column make rows. Flat: one level per row, the
// value present at `max_definition`. List: a repetition level of 0 starts a
// row; a definition below `list_definition` is a null list, equal to it an
// empty list, and from `element_definition` on an element (null below
// `max_definition`).
// A struct member: the struct is present where the definition level
// reaches `parent_definition` (-1: not a struct member). A member of a list
// of structs (or of a map's entries): an element is a struct, not null,
// where its definition reaches `element_struct_definition` (-1: not one).
struct ColumnPlan {
  // Points into the schema vector of the FileMeta, which must therefore neither grow nor go away
  // while plans are in use.
  const SchemaElement* element = nullptr;
  bool is_list = false;
  // For an optional list of optional elements list_definition is 1, element_definition 2 and
  // max_definition 3. Level 0 is then a null list, 1 an empty list, 2 a null element and 3 a
  // stored value.
  int16_t max_definition = 0;
  int16_t max_repetition = 0;
  int16_t list_definition = 0;
  int16_t element_definition = 0;
  // For a required struct this is 0, which each level reaches, so the struct counts as present in
  // every row.
  int16_t parent_definition = -1;
  int16_t element_struct_definition = -1;
  size_t field = 0;                        // the top-level field the column belongs to
  // For a list column this is the list type around the leaf, so a ColumnSink builds lists directly
  // and puts elements into the builder's first child.
  std::shared_ptr<const DataType> type;   // the column's own type (a struct member's, for members)
};

// Assembles the rows of one column into kBatchRows-row pieces.
class ColumnSink {
 public:
  explicit ColumnSink(const ColumnPlan& plan) : builder_(plan.type), plan_(plan) {}

  // One level entry; `next` is the index of the next present value.
  Result<void, ColumnarError> level(uint32_t repetition, uint32_t definition, const PageValues& values, size_t& next) {
    // The page stores a value only for entries at the full definition level. At any lower level
    // something on the path is null or empty, and `next` must stay where it is.
    const bool present = definition == static_cast<uint32_t>(plan_.max_definition);
    if (!plan_.is_list) {
      if (plan_.parent_definition >= 0) {
        // Pushed for each row, null or not, so entry n belongs to row n of the column.
        // assemble_struct relies on this.
        parent_valid_.push_back(definition >= static_cast<uint32_t>(plan_.parent_definition) ? 1 : 0);
      }
      if (present) {
        MORVEX_TRY(append_value(builder_, values, next++));
      } else {
        builder_.append_null();
      }
      ++rows_;
      // Called after each added row, so the builder never holds more than kBatchRows of them.
      cut();
      return {};
    }
    if (repetition == 0) {
      // Repetition 0 starts a row and is also the only sign within a chunk that the previous one
      // is complete, so that one is closed first.
      close_row();
      // A null list is a finished row at once. open_ stays false, so an entry that tries to
      // continue it is refused by the branch below.
      if (definition < static_cast<uint32_t>(plan_.list_definition)) {
        builder_.append_null();
        ++rows_;
        cut();
        return {};
      }
      // The row stays open because its number of elements is not known yet; close_row adds it
      // later.
      open_ = true;
    } else if (!open_) {
      return std::unexpected(malformed("list column continues a row that was never started"));
    }
    // An entry exactly at list_definition adds no element, which leaves the open row an empty
    // list. With levels 1, 2 and 3 for list, element and value, the (repetition, definition) pairs
    // (0,3) (1,2) (0,1) (0,0) give the rows [value, null], [] and null.
    if (definition >= static_cast<uint32_t>(plan_.element_definition)) {
      if (plan_.element_struct_definition >= 0) {
        // Pushed per element here, not per row; null and empty lists add no entry.
        parent_valid_.push_back(definition >= static_cast<uint32_t>(plan_.element_struct_definition) ? 1 : 0);
      }
      if (present) {
        MORVEX_TRY(append_value(builder_.child(0), values, next++));
      } else {
        // Covers a null leaf as well as a null struct around it; parent_valid_ keeps the two
        // apart.
        builder_.child(0).append_null();
      }
    }
    return {};
  }
  // Ends the open list row, at a row boundary or the end of a column chunk.
  void close_row() {
    // Without an open row this does nothing, so read_chunk, finish() and level() can all call it
    // without counting a row twice.
    if (!open_) return;
    builder_.append_list();
    open_ = false;
    ++rows_;
    cut();
  }
  uint64_t rows() const { return rows_; }
  // Struct members: whether the struct holds a value, row by row (for a
  // list of structs: element by element).
  const std::vector<uint8_t>& parent_valid() const { return parent_valid_; }
  // Ends the sink's work: the pieces are moved out, so call it once, after the last row group.
  std::vector<Array> finish() {
    close_row();
    // If the row count is an exact multiple of kBatchRows, cut() has taken everything already. The
    // test keeps an empty last piece from being added.
    if (builder_.length() > 0) pieces_.push_back(builder_.finish());
    return std::move(pieces_);
  }

 private:
  void cut() {
    // Equality is enough because rows arrive one at a time. The builder is used again afterwards,
    // so this depends on finish() leaving it empty.
    if (builder_.length() == kBatchRows) pieces_.push_back(builder_.finish());
  }

  ArrayBuilder builder_;
  // Held by reference, so the plan must outlive the sink; read_parquet adds no plans once the
  // first sink exists.
  const ColumnPlan& plan_;
  bool open_ = false;
  // Counts rows over all row groups and is not reset by cut(); read_chunk compares its value
  // before and after a chunk.
  uint64_t rows_ = 0;
  std::vector<Array> pieces_;
  // One run over the whole column, not cut into pieces, so the assembling functions walk it with a
  // counter that goes on from piece to piece.
  std::vector<uint8_t> parent_valid_;
};

// The pieces of a struct column from its members' pieces and the rows at
// which the struct itself holds a value.
Result<std::vector<Array>, ColumnarError> assemble_struct(const DataType& type,
                                                          std::vector<std::vector<Array>>& members,
                                                          const std::vector<uint8_t>& valid) {
  // Needs at least one member, since the first one sets the number of pieces and their lengths.
  // Each sink cuts at the same row count, so piece b of every member covers the same rows.
  std::vector<Array> pieces;
  size_t row = 0;
  for (size_t b = 0; b < members[0].size(); ++b) {
    ArrayBuilder builder(type);
    const size_t length = members[0][b].length();
    for (auto& member : members) {
      // Each member was decoded from its own column chunks, so equal lengths are tested before the
      // rows are read side by side.
      if (b >= member.size() || member[b].length() != length) {
        return std::unexpected(malformed("struct members hold different numbers of rows"));
      }
    }
    for (size_t r = 0; r < length; ++r, ++row) {
      if (row >= valid.size()) return std::unexpected(malformed("struct members hold different numbers of rows"));
      // A null struct takes one null in the builder, and the members' own entries for that row are
      // passed over.
      if (!valid[row]) {
        builder.append_null();
        continue;
      }
      // All children get their value first; append_struct then closes the row over them.
      for (size_t k = 0; k < members.size(); ++k) builder.child(k).append_from(members[k][b], r);
      builder.append_struct();
    }
    pieces.push_back(builder.finish());
  }
  return pieces;
}

// The pieces of a list-of-structs column from its members' pieces (each a
// list of that member) and whether each element is a struct or null.
Result<std::vector<Array>, ColumnarError> assemble_list_of_structs(const DataType& type,
                                                                   std::vector<std::vector<Array>>& members,
                                                                   const std::vector<uint8_t>& element_valid) {
  std::vector<Array> pieces;
  // Counts elements, not rows, and runs on through all pieces, in step with how ColumnSink::level
  // filled element_valid.
  size_t element = 0;
  const auto uneven = [] { return std::unexpected(malformed("list members hold different numbers of elements")); };
  for (size_t b = 0; b < members[0].size(); ++b) {
    ArrayBuilder builder(type);
    const Array& first = members[0][b];
    for (auto& member : members) {
      if (b >= member.size() || member[b].length() != first.length()) return uneven();
    }
    for (size_t r = 0; r < first.length(); ++r) {
      // A null list holds no elements, so `element` does not move.
      if (first.is_null(r)) {
        builder.append_null();
        continue;
      }
      const auto range = first.list_range(r);
      for (auto& member : members) {
        // Comparing whole ranges, not just lengths, means that one index `i` addresses the same
        // element in every member's child array.
        if (member[b].is_null(r) || member[b].list_range(r) != range) return uneven();
      }
      for (size_t i = range.first; i < range.second; ++i, ++element) {
        if (element >= element_valid.size()) return uneven();
        ArrayBuilder& structs = builder.child(0);
        if (!element_valid[element]) {
          // Only this element is null; the list row around it goes on, and the loop header still
          // advances both counters.
          structs.append_null();
          continue;
        }
        for (size_t k = 0; k < members.size(); ++k) structs.child(k).append_from(members[k][b].child(0), i);
        structs.append_struct();
      }
      // Closes the row over the structs added since the previous call. For an empty range there
      // are none, and the row becomes an empty list.
      builder.append_list();
    }
    pieces.push_back(builder.finish());
  }
  return pieces;
}

// The text is always ten characters, so it fits the buffer with its terminator: 255 gives
// "0x000000ff".
std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Where a column chunk begins: at its dictionary page when it has one
// (writers that had none may still store an offset of 0 for it).
int64_t chunk_start(const ColumnChunkMeta& chunk) {
  // Taking the smaller offset works whichever page comes first. With the dictionary at 4 and data
  // at 200 the chunk starts at 4; with a dictionary offset of 0 it starts at 200.
  return chunk.dictionary_page_offset && *chunk.dictionary_page_offset > 0
             ? std::min(*chunk.dictionary_page_offset, chunk.data_page_offset)
             : chunk.data_page_offset;
}

// "column 'v' in row group 0", for messages.
std::string chunk_location(const SchemaElement& leaf, size_t row_group) {
  return "column '" + leaf.name + "' in row group " + std::to_string(row_group);
}

// The bits needed for a level from 0 to max_value: 1 needs one bit, 2 and 3 need two. A column
// whose maximum is 0 stores no levels.
int bit_width_of(uint32_t max_value) { return max_value == 0 ? 0 : std::bit_width(max_value); }

// Reads one column chunk's pages into the sink.
Result<void, ColumnarError> read_chunk(std::string_view file, const ColumnChunkMeta& chunk, const ColumnPlan& plan,
                                       int64_t rows, ColumnSink& sink) {
  // A flat column has one value slot per row; a list column at least one per row.
  if (chunk.num_values < 0 || (!plan.is_list && chunk.num_values != rows) || (plan.is_list && chunk.num_values < rows)) {
    return std::unexpected(malformed("column chunk value count does not match its row group"));
  }
  // A slot is one level entry, so nulls and empty lists count too. The page loop runs until this
  // many have been seen.
  const int64_t slots = chunk.num_values;
  // The sink already holds the rows of earlier row groups, so this chunk's share is measured as a
  // difference at the end.
  const uint64_t rows_before = sink.rows();
  if (!decompresses(chunk.codec)) return std::unexpected(unsupported_codec(chunk.codec));
  const int64_t start = chunk_start(chunk);
  // Bytes 0 to 3 are the leading marker, so no chunk starts there. The size is compared with what
  // remains after `start`, since adding the two could overflow for forged numbers.
  if (start < 4 || chunk.total_compressed_size < 0 || static_cast<uint64_t>(start) > file.size() ||
      static_cast<uint64_t>(chunk.total_compressed_size) > file.size() - static_cast<uint64_t>(start)) {
    return std::unexpected(malformed("column chunk lies outside the file"));
  }
  std::string_view bytes = file.substr(static_cast<size_t>(start), static_cast<size_t>(chunk.total_compressed_size));
  const SchemaElement& element = *plan.element;
  // Byte-array entries of `dictionary` are views into this buffer. Both live outside read_page
  // because each later page of the chunk may look values up in them.
  std::string dictionary_buffer;
  PageValues dictionary;
  bool has_dictionary = false;
  // These three vectors are declared out here so that their memory is reused from page to page.
  std::vector<uint32_t> levels;
  std::vector<uint32_t> repetitions;
  std::vector<uint32_t> indices;
  int64_t values_seen = 0;
  // One page into the sink; its failures get the page's place in front.
  auto read_page = [&](const PageHeader& header, std::string_view page) -> Result<void, ColumnarError> {
    if (header.type == PageType::dictionary_page) {
      // A second dictionary would be appended to the first, shifting the indices, and would
      // replace the buffer that the first one's views point into.
      if (has_dictionary) return std::unexpected(malformed("column chunk with two dictionary pages"));
      MORVEX_ASSIGN_OR_RETURN(dictionary_buffer,
                              decompress_page(chunk.codec, page, static_cast<size_t>(header.uncompressed_size)));
      // Dictionary entries are read as PLAIN whatever encoding the page header states. The page
      // adds nothing to values_seen, since its entries are not rows.
      MORVEX_TRY(decode_plain(dictionary_buffer, *element.type, element.type_length,
                              static_cast<size_t>(header.num_values), dictionary));
      has_dictionary = true;
      return {};
    }
    // Page types with unknown numbers are passed over in the same way.
    if (header.type != PageType::data_page && header.type != PageType::data_page_v2) return {};  // index pages
    // Tested before any level is decoded, so the entries decoded for a chunk stay within its
    // num_values, which read_parquet has held to the budget.
    if (header.num_values > slots - values_seen) {
      return std::unexpected(malformed("page holds more values than its column chunk"));
    }
    const size_t count = static_cast<size_t>(header.num_values);
    // Owns the decompressed page. values_data and the byte-array views in `values` may point into
    // it, so it has to last until the sink loop below is done.
    std::string buffer;
    std::string_view values_data;
    // decode_hybrid appends, so levels left over from the previous page would shift those of this
    // one.
    levels.clear();
    repetitions.clear();
    const int level_width = bit_width_of(static_cast<uint32_t>(plan.max_definition));
    const int repetition_width = bit_width_of(static_cast<uint32_t>(plan.max_repetition));
    // Version 1 pages prefix each level run with its length (u32 LE).
    auto prefixed_levels = [&](std::string_view& data, int width, std::vector<uint32_t>& out) -> Result<void, ColumnarError> {
      // Decodes one run of levels and moves `data` past it. A prefix of 06 00 00 00 means six
      // bytes of levels, so ten bytes are removed and `data` then starts at the next run or at the
      // values.
      if (data.size() < 4) return std::unexpected(malformed("levels cut short"));
      uint32_t length = static_cast<uint32_t>(static_cast<uint8_t>(data[0])) |
                        static_cast<uint32_t>(static_cast<uint8_t>(data[1])) << 8 |
                        static_cast<uint32_t>(static_cast<uint8_t>(data[2])) << 16 |
                        static_cast<uint32_t>(static_cast<uint8_t>(data[3])) << 24;
      // The four prefix bytes are known to be there, so this subtraction cannot wrap, while 4 +
      // length could in 32 bits.
      if (length > data.size() - 4) return std::unexpected(malformed("levels cut short"));
      MORVEX_TRY(decode_hybrid(data.substr(4, length), width, count, out));
      data.remove_prefix(4 + length);
      return {};
    };
    if (header.type == PageType::data_page) {
      // In version 1 the levels are compressed along with the values, so the whole page is
      // expanded first.
      MORVEX_ASSIGN_OR_RETURN(buffer, decompress_page(chunk.codec, page, static_cast<size_t>(header.uncompressed_size)));
      std::string_view data = buffer;
      // Repetition levels come before definition levels. A maximum of 0 means that the run is
      // absent, prefix included, so nothing may be read for it.
      if (plan.max_repetition > 0) MORVEX_TRY(prefixed_levels(data, repetition_width, repetitions));
      if (plan.max_definition > 0) MORVEX_TRY(prefixed_levels(data, level_width, levels));
      values_data = data;
    } else {
      // In version 2 the levels stand uncompressed in front of the values, without length
      // prefixes; the header gives both lengths. Repetition levels again come first, so the
      // definition levels start after them.
      size_t level_bytes = static_cast<size_t>(header.definition_levels_length) +
                           static_cast<size_t>(header.repetition_levels_length);
      if (level_bytes > page.size()) return std::unexpected(malformed("page levels longer than the page"));
      std::string_view definition = page.substr(static_cast<size_t>(header.repetition_levels_length),
                                                static_cast<size_t>(header.definition_levels_length));
      if (plan.max_definition > 0) MORVEX_TRY(decode_hybrid(definition, level_width, count, levels));
      if (plan.max_repetition > 0) {
        MORVEX_TRY(decode_hybrid(page.substr(0, static_cast<size_t>(header.repetition_levels_length)), repetition_width,
                                 count, repetitions));
      }
      std::string_view rest = page.substr(level_bytes);
      // The header's uncompressed size includes the levels, which were never compressed. With a
      // size of 100 and 12 bytes of levels the values must expand to 88; this test keeps that
      // subtraction from wrapping.
      if (static_cast<size_t>(header.uncompressed_size) < level_bytes) {
        return std::unexpected(malformed("page smaller than its levels"));
      }
      if (header.is_compressed) {
        MORVEX_ASSIGN_OR_RETURN(buffer, decompress_page(chunk.codec, rest,
                                                        static_cast<size_t>(header.uncompressed_size) - level_bytes));
        values_data = buffer;
      } else {
        // The values are then read straight from the file's bytes, and `buffer` stays empty.
        values_data = rest;
      }
    }
    // The number of values the page really stores. Without definition levels it is all of them;
    // with a maximum of 1 the levels 1, 1, 0, 1 make 3 out of a count of 4.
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
        // A page of nothing but nulls may come without index data; any other one needs at least
        // the byte that states the index width.
        if (values_data.empty() && present > 0) return std::unexpected(malformed("dictionary indices cut short"));
        indices.clear();
        if (present > 0) {
          // The first byte gives the bit width of the indices, and the hybrid runs follow it.
          MORVEX_TRY(decode_hybrid(values_data.substr(1), static_cast<uint8_t>(values_data[0]), present, indices));
        }
        for (uint32_t index : indices) {
          // The indices come from the file, so each is tested before it is used. size() adds both
          // vectors, of which the dictionary fills just one.
          if (index >= dictionary.size()) return std::unexpected(malformed("dictionary index out of range"));
          if (dictionary.bytes.empty()) {
            values.words.push_back(dictionary.words[index]);
          } else {
            // Copies the view, not the bytes; it still points into dictionary_buffer.
            values.bytes.push_back(dictionary.bytes[index]);
          }
        }
        break;
      }
      case Encoding::rle: {
        if (*element.type != PhysicalType::boolean) return std::unexpected(unsupported("RLE values on a non-boolean column"));
        if (values_data.size() < 4) return std::unexpected(malformed("RLE boolean values cut short"));
        indices.clear();
        // The runs start after a four-byte length, and a boolean takes one bit.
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
    // The sink takes values by index without a test of its own, so the number decoded has to match
    // the levels before the first entry is passed on.
    if (values.size() != present) return std::unexpected(malformed("page holds fewer values than its levels say"));
    size_t next = 0;
    for (size_t i = 0; i < count; ++i) {
      uint32_t repetition = plan.max_repetition > 0 ? repetitions[i] : 0;
      uint32_t definition = plan.max_definition > 0 ? levels[i] : 0;
      // Must come before the sink sees the entry. ColumnSink::level tests for equality with the
      // maximum, so a level above it would quietly pass as a null.
      if (definition > static_cast<uint32_t>(plan.max_definition) || repetition > static_cast<uint32_t>(plan.max_repetition)) {
        return std::unexpected(malformed("level above the column's maximum"));
      }
      // `next` rises only for present entries, so it keeps pointing at the next unused value while
      // `i` runs over nulls too.
      MORVEX_TRY(sink.level(repetition, definition, values, next));
    }
    return {};
  };
  size_t pos = 0;
  // Ends as soon as every slot is filled, and bytes left in the chunk are not looked at. Pages
  // without data values also move `pos` past their header, so the loop comes to an end on any
  // input.
  while (values_seen < slots) {
    if (pos >= bytes.size()) {
      return std::unexpected(malformed("column chunk ends after " + std::to_string(values_seen) + " of its " +
                                       std::to_string(slots) + " values"));
    }
    // Counted from the start of the file, so that the messages name a byte that can be looked up.
    const int64_t header_at = start + static_cast<int64_t>(pos);
    auto parsed = read_page_header(bytes.substr(pos));
    if (!parsed) {
      return std::unexpected(ColumnarError(parsed.error().kind(), "page header at byte " + std::to_string(header_at) +
                                                                      " is damaged: " + parsed.error().message()));
    }
    auto [header, header_size] = *parsed;
    pos += header_size;
    const std::string page_name = "page at byte " + std::to_string(header_at);
    if (static_cast<size_t>(header.compressed_size) > bytes.size() - pos) {
      return std::unexpected(malformed(page_name + " claims " + std::to_string(header.compressed_size) +
                                       " bytes, past the end of its column chunk"));
    }
    std::string_view page = bytes.substr(pos, static_cast<size_t>(header.compressed_size));
    pos += page.size();
    // The checksum covers the bytes as stored, still compressed and with version 2 levels
    // included, so it is compared before anything is decoded from them. Pages without one are read
    // without this test.
    if (header.crc) {
      const uint32_t computed = static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(page.data()), static_cast<uInt>(page.size())));
      if (computed != *header.crc) {
        return std::unexpected(malformed(page_name + " is damaged: its checksum is " + hex32(*header.crc) +
                                         ", its bytes give " + hex32(computed)));
      }
    }
    auto page_result = read_page(header, page);
    if (!page_result) {
      return std::unexpected(ColumnarError(page_result.error().kind(), page_name + ": " + page_result.error().message()));
    }
    // Dictionary entries must not count here, or the loop would stop before the last data pages.
    if (header.type == PageType::data_page || header.type == PageType::data_page_v2) values_seen += header.num_values;
  }
  // The last list row is still open, as no further repetition 0 follows it. It has to be closed
  // before rows are counted, and a row does not continue into the next row group.
  sink.close_row();
  if (sink.rows() - rows_before != static_cast<uint64_t>(rows)) {
    return std::unexpected(malformed("column chunk holds another number of rows than its row group"));
  }
  return {};
}


}  // namespace

Result<Table, ParquetReadError> read_parquet(std::string_view file) {
  if (file.size() < 4 || file.substr(0, 4) != kMagic) {
    return std::unexpected(open_error(malformed("file is not a Parquet file: it does not start with \"PAR1\"")));
  }
  // The smallest possible file has 4 bytes of marker, 4 of footer length and 4 of closing marker.
  // Testing for 12 first also keeps the subtractions below from wrapping.
  if (file.size() < 12 || file.substr(file.size() - 4) != kMagic) {
    return std::unexpected(open_error(malformed("file is cut short: its " + std::to_string(file.size()) +
                                                " bytes end without the footer and the closing \"PAR1\"")));
  }
  const char* length_at = file.data() + file.size() - 8;
  uint32_t footer_length = 0;
  // Assembles a little-endian number byte by byte, whatever the machine's byte order: 2c 01 00 00
  // is 0x2c + (0x01 << 8) = 300.
  for (int i = 0; i < 4; ++i) footer_length |= static_cast<uint32_t>(static_cast<uint8_t>(length_at[i])) << (8 * i);
  if (footer_length > file.size() - 12) {
    return std::unexpected(open_error(malformed("footer length " + std::to_string(footer_length) +
                                                " exceeds the file size " + std::to_string(file.size()))));
  }
  // In a file of 1,000 bytes with a footer of 300 this is 1000 - 8 - 300 = 692, so column chunks
  // may take bytes 4 to 691.
  const size_t footer_start = file.size() - 8 - footer_length;
  std::string_view footer = file.substr(footer_start, footer_length);
  auto meta = read_file_meta(footer);
  if (!meta) {
    return std::unexpected(open_error(ColumnarError(
        meta.error().kind(), "footer (" + std::to_string(footer_length) + " bytes from byte " +
                                 std::to_string(footer_start) + ") is damaged: " + meta.error().message())));
  }
  if (meta->schema.empty()) return std::unexpected(open_error(malformed("Parquet schema without a root")));
  // Root children: leaves, structs of leaves, lists of leaves (three-level,
  // or the older two-level form with a repeated leaf), and lists of structs
  // of leaves, maps among them. Other groups are refused.
  const auto& elements = meta->schema;
  auto schema = std::make_shared<Schema>();
  // One plan per leaf, in schema order. The row groups list their column chunks in the same order,
  // so index c means the same column in both.
  std::vector<ColumnPlan> plans;
  if (elements[0].num_children < 0) return std::unexpected(open_error(malformed("negative child count")));
  // The schema is a tree flattened depth first, and `at` is the next element not yet used. Each
  // branch below must advance it by the whole subtree it has consumed: 1 for a leaf, 1 plus the
  // members for a struct, 2 or 3 for a list of leaves.
  size_t at = 1;
  for (int32_t child = 0; child < elements[0].num_children; ++child) {
    if (at >= elements.size()) {
      return std::unexpected(open_error(malformed("Parquet schema tree does not match its child counts")));
    }
    const SchemaElement& top = elements[at];
    const bool top_optional = top.repetition == Repetition::optional;
    if (top.type) {
      if (top.repetition == Repetition::repeated) {
        return std::unexpected(open_error(unsupported("repeated Parquet column '" + top.name + "' is not supported")));
      }
      auto type = arrow_type(top);
      if (!type) return std::unexpected(open_error(type.error()));
      ColumnPlan plan;
      plan.element = &top;
      plan.max_definition = static_cast<int16_t>(top_optional ? 1 : 0);
      plan.field = schema->fields.size();
      // Takes a copy, because the next statement moves the type into the schema field.
      plan.type = std::make_shared<const DataType>(*type);
      schema->fields.emplace_back(top.name, std::move(*type), top_optional);
      plans.push_back(std::move(plan));
      ++at;
      continue;
    }
    auto nested = [&]() {
      return std::unexpected(open_error(unsupported("nested Parquet column '" + top.name + "' is not supported")));
    };
    if (top.repetition == Repetition::repeated) return nested();
    if (top.logical == Logical::none && top.num_children > 0 &&
        static_cast<size_t>(top.num_children) < elements.size() - at) {
      // A struct of leaves: one column per member.
      std::vector<Field> members;
      for (int32_t k = 0; k < top.num_children; ++k) {
        const SchemaElement& member = elements[at + 1 + static_cast<size_t>(k)];
        // A member that is itself a group or repeated would need further levels, which ColumnPlan
        // has no room for.
        if (!member.type || member.repetition == Repetition::repeated) return nested();
        auto type = arrow_type(member);
        if (!type) return std::unexpected(open_error(type.error()));
        const bool member_optional = member.repetition == Repetition::optional;
        ColumnPlan plan;
        plan.element = &member;
        // With an optional struct and an optional member the maximum is 2: level 0 is a null
        // struct, 1 a struct whose member is null, 2 a value.
        plan.max_definition = static_cast<int16_t>((top_optional ? 1 : 0) + (member_optional ? 1 : 0));
        plan.parent_definition = static_cast<int16_t>(top_optional ? 1 : 0);
        // The field is added only after this loop, so all members get the same index. That shared
        // index is what later gathers their columns into one struct.
        plan.field = schema->fields.size();
        plan.type = std::make_shared<const DataType>(*type);
        plans.push_back(std::move(plan));
        members.emplace_back(member.name, std::move(*type), member_optional);
      }
      schema->fields.emplace_back(top.name, DataType::structure_of(std::move(members)), top_optional);
      at += 1 + static_cast<size_t>(top.num_children);
      continue;
    }
    // A list or map group holds exactly one child, the repeated one tested next; anything else is
    // refused.
    if ((top.logical != Logical::list && top.logical != Logical::map) || top.num_children != 1 ||
        at + 1 >= elements.size()) {
      return nested();
    }
    const SchemaElement& repeated = elements[at + 1];
    if (repeated.repetition != Repetition::repeated) return nested();
    // A list of structs: the repeated group holds one group (three levels), or
    // is itself the struct (a map's key_value entries, or the older form of
    // a repeated group of several members).
    const bool element_group = !repeated.type && repeated.num_children == 1 && at + 2 < elements.size() &&
                               !elements[at + 2].type && elements[at + 2].repetition != Repetition::repeated;
    // A map's entries count as a struct even with a single member, while a list's repeated group
    // needs several. If element_group holds as well, it wins below.
    const bool repeated_struct = !repeated.type && (top.logical == Logical::map || repeated.num_children > 1);
    if (element_group || repeated_struct) {
      const SchemaElement& group = element_group ? elements[at + 2] : repeated;
      // Past the top group and the repeated group, and past the inner group in the three-level
      // form.
      const size_t first_member = at + (element_group ? 3 : 2);
      if (group.num_children <= 0 || static_cast<size_t>(group.num_children) > elements.size() - first_member) {
        return nested();
      }
      const bool group_optional = element_group && group.repetition == Repetition::optional;
      const int16_t list_definition = static_cast<int16_t>(top_optional ? 1 : 0);
      // The repeated group adds one level and an optional struct one more. In an optional list,
      // optional structs give 1 + 1 + 1 = 3: level 2 is a null struct, 3 a struct with a null
      // member, and an optional member's value sits at 4.
      const int16_t struct_definition = static_cast<int16_t>(list_definition + 1 + (group_optional ? 1 : 0));
      std::vector<Field> members;
      for (int32_t k = 0; k < group.num_children; ++k) {
        const SchemaElement& member = elements[first_member + static_cast<size_t>(k)];
        if (!member.type || member.repetition == Repetition::repeated) return nested();
        auto type = arrow_type(member);
        if (!type) return std::unexpected(open_error(type.error()));
        const bool member_optional = member.repetition == Repetition::optional;
        ColumnPlan plan;
        plan.is_list = true;
        plan.max_repetition = 1;
        plan.list_definition = list_definition;
        plan.element_definition = static_cast<int16_t>(list_definition + 1);
        plan.element_struct_definition = struct_definition;
        plan.max_definition = static_cast<int16_t>(struct_definition + (member_optional ? 1 : 0));
        plan.element = &member;
        plan.field = schema->fields.size();
        // Each member is first decoded as a list of that member alone, and
        // assemble_list_of_structs joins them later. The type is copied here since it is moved
        // into `members` below.
        plan.type = std::make_shared<const DataType>(DataType::list_of(Field(member.name, *type, member_optional)));
        plans.push_back(std::move(plan));
        members.emplace_back(member.name, std::move(*type), member_optional);
      }
      schema->fields.emplace_back(
          top.name, DataType::list_of(Field(group.name, DataType::structure_of(std::move(members)), group_optional)),
          top_optional);
      at = first_member + static_cast<size_t>(group.num_children);
      continue;
    }
    // A map gets this far only if its repeated child is a leaf, which leaves no place for entries
    // with members.
    if (top.logical == Logical::map) return nested();
    ColumnPlan plan;
    plan.is_list = true;
    plan.max_repetition = 1;
    plan.list_definition = static_cast<int16_t>(top_optional ? 1 : 0);
    plan.element_definition = static_cast<int16_t>(plan.list_definition + 1);
    const SchemaElement* leaf = nullptr;
    if (repeated.type) {
      // There is no group between list and element here, so the element itself cannot be null;
      // element_optional below is false for this form.
      leaf = &repeated;  // two-level: the repeated leaf is the element
      at += 2;
    } else if (repeated.num_children == 1 && at + 2 < elements.size() && elements[at + 2].type &&
               elements[at + 2].repetition != Repetition::repeated) {
      leaf = &elements[at + 2];
      at += 3;
    } else {
      return nested();
    }
    const bool element_optional = leaf != &repeated && leaf->repetition == Repetition::optional;
    plan.element = leaf;
    // In an optional list, element_definition is 2, so optional elements give a maximum of 3 and
    // required ones 2.
    plan.max_definition = static_cast<int16_t>(plan.element_definition + (element_optional ? 1 : 0));
    auto item = arrow_type(*leaf);
    if (!item) return std::unexpected(open_error(item.error()));
    DataType list = DataType::list_of(Field(leaf->name, std::move(*item), element_optional));
    plan.field = schema->fields.size();
    plan.type = std::make_shared<const DataType>(list);
    schema->fields.emplace_back(top.name, std::move(list), top_optional);
    plans.push_back(std::move(plan));
  }
  // Elements left over mean that the child counts and the flattened tree disagree, so leaves may
  // have been assigned to the wrong parents.
  if (at != elements.size()) {
    return std::unexpected(open_error(malformed("Parquet schema tree does not match its child counts")));
  }
  if (auto repeated = schema->first_repeated_name()) {
    return std::unexpected(open_error(repeated_column("the schema", schema->fields[repeated->first].name, *repeated)));
  }
  // Members of one name would be one member of a document, keeping the
  // value of only one of them.
  if (auto repeated = schema->first_repeated_member()) {
    return std::unexpected(open_error(
        repeated_member("the schema", repeated->column, repeated->list_items, repeated->name, repeated->repeated)));
  }
  schema->metadata = meta->key_value;
  int64_t total_rows = 0;
  for (const auto& group : meta->row_groups) {
    // Chunks are looked up by plan index from here on, so equal counts keep those lookups in
    // range.
    if (group.columns.size() != plans.size()) {
      return std::unexpected(open_error(malformed("row group column count does not match the schema")));
    }
    // Compares with the room left, since the sum itself could overflow.
    if (group.num_rows < 0 || group.num_rows > INT64_MAX - total_rows) {
      return std::unexpected(open_error(malformed("invalid row group row count")));
    }
    total_rows += group.num_rows;
  }
  if (total_rows != meta->num_rows) {
    return std::unexpected(open_error(malformed("row groups hold " + std::to_string(total_rows) +
                                                " rows, the file declares " + std::to_string(meta->num_rows))));
  }
  // A file of 1,000 bytes gets 1,048,576 + 4,096,000 = 5,144,576.
  const uint64_t budget = kLevelFloor + kLevelsPerByte * static_cast<uint64_t>(file.size());
  auto beyond_budget = [&](const std::string& held) {
    return std::unexpected(open_error(malformed("row groups hold " + held + "; a file of " + std::to_string(file.size()) +
                                                " bytes holds at most " + std::to_string(budget))));
  };
  if (static_cast<uint64_t>(total_rows) > budget) return beyond_budget(std::to_string(total_rows) + " rows");
  // Counts over all columns and row groups together: ten flat columns of 1,000 rows make 10,000
  // entries.
  uint64_t level_entries = 0;
  for (const auto& group : meta->row_groups) {
    for (const auto& chunk : group.columns) {
      // A negative count is refused with its chunk; a sum past the budget
      // stops counting.
      level_entries += static_cast<uint64_t>(std::clamp<int64_t>(chunk.num_values, 0, static_cast<int64_t>(budget) + 1));
      // Each addend is clamped to at most the budget plus one and the sum is tested after each of
      // them, so it cannot wrap.
      if (level_entries > budget) return beyond_budget("more than " + std::to_string(budget) + " values");
    }
  }
  // Column chunks lie between the leading "PAR1" and the footer. One that
  // runs into the footer means bytes are missing before it (a cut-out
  // stretch shifts the footer towards the data); reading on would take
  // footer bytes for pages.
  for (size_t g = 0; g < meta->row_groups.size(); ++g) {
    for (size_t c = 0; c < plans.size(); ++c) {
      const ColumnChunkMeta& chunk = meta->row_groups[g].columns[c];
      const int64_t start = chunk_start(chunk);
      // `start` is known to be at least 4 when the last comparison runs. For a start past the end
      // of the file the difference is negative, and any size is then refused.
      if (start < 4 || chunk.total_compressed_size < 0 ||
          chunk.total_compressed_size > static_cast<int64_t>(file.size()) - start) {
        return std::unexpected(open_error(malformed(chunk_location(*plans[c].element, g) + " lies outside the file")));
      }
      const uint64_t end = static_cast<uint64_t>(start + chunk.total_compressed_size);
      // A chunk may end exactly where the footer starts.
      if (end > footer_start) {
        return std::unexpected(open_error(malformed(
            "file lacks " + std::to_string(end - footer_start) + " bytes before its footer: " +
            chunk_location(*plans[c].element, g) + " ends at byte " + std::to_string(end) +
            ", past the footer's start at byte " + std::to_string(footer_start))));
      }
    }
  }
  std::vector<std::vector<Array>> columns(schema->fields.size());
  // The header has no increment, because the inner loop moves `c` past all plans of the current
  // field.
  for (size_t c = 0; c < plans.size();) {
    // The leaf columns of one top-level field: one, or a struct's members.
    const size_t field = plans[c].field;
    std::vector<std::vector<Array>> members;
    std::vector<uint8_t> struct_valid;
    for (; c < plans.size() && plans[c].field == field; ++c) {
    // The sink lives through all row groups of this column, which lets its pieces run across their
    // borders.
    ColumnSink sink(plans[c]);
    for (const auto& group : meta->row_groups) {
      const auto& chunk = group.columns[c];
      // The pages are decoded by the schema's type; the chunk states its own, and a difference
      // would mean misread values.
      if (chunk.type != *plans[c].element->type) {
        return std::unexpected(read_error(malformed("column chunk type does not match the schema")));
      }
      auto read = read_chunk(file, chunk, plans[c], group.num_rows, sink);
      if (!read) {
        // The loop holds a reference into the vector, so the distance from its first element is
        // the row group's index.
        const size_t g = static_cast<size_t>(&group - meta->row_groups.data());
        return std::unexpected(read_error(ColumnarError(
            read.error().kind(), chunk_location(*plans[c].element, g) + ": " + read.error().message())));
      }
    }
    // Every member's levels repeat whether the surrounding struct is present, so the first
    // member's record serves for all. It is copied because the sink ends with this pass.
    if (members.empty()) struct_valid = sink.parent_valid();
    members.push_back(sink.finish());
    }
    const DataType& field_type = *schema->fields[field].type;
    if (field_type.id == TypeId::structure) {
      auto pieces = assemble_struct(field_type, members, struct_valid);
      if (!pieces) return std::unexpected(read_error(pieces.error()));
      columns[field] = std::move(*pieces);
    } else if (field_type.id == TypeId::list && field_type.children[0].type->id == TypeId::structure) {
      auto pieces = assemble_list_of_structs(field_type, members, struct_valid);
      if (!pieces) return std::unexpected(read_error(pieces.error()));
      columns[field] = std::move(*pieces);
    } else {
      // Plain columns and lists of leaves have a single plan, so there is nothing to join.
      columns[field] = std::move(members[0]);
    }
  }
  Table table;
  table.schema = schema;
  // Division rounded up: one row more than a full batch makes two batches, and no rows make none,
  // leaving a table with just its schema.
  size_t batch_count = (static_cast<size_t>(total_rows) + kBatchRows - 1) / kBatchRows;
  for (size_t b = 0; b < batch_count; ++b) {
    std::vector<Array> batch_columns;
    for (auto& pieces : columns) {
      // All sinks cut at kBatchRows, so piece b of each column holds the same rows of the file.
      if (b >= pieces.size()) return std::unexpected(read_error(malformed("column holds fewer rows than the file")));
      batch_columns.push_back(std::move(pieces[b]));
    }
    auto batch = RecordBatch::make(schema, std::move(batch_columns));
    if (!batch) return std::unexpected(read_error(batch.error()));
    table.batches.push_back(std::move(*batch));
  }
  // Runs last, on the complete table, and its failure counts as a read error.
  auto hinted = apply_arrow_type_hints(std::move(table));
  if (!hinted) return std::unexpected(read_error(hinted.error()));
  return std::move(*hinted);
}

}  // namespace morvex::columnar::parquet
