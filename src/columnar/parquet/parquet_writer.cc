#include "columnar/parquet/parquet_writer.h"

#include <snappy.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "columnar/ipc/arrow_schema_message.h"
#include "columnar/parquet/parquet_metadata.h"
#include "columnar/parquet/thrift_compact.h"

namespace morvex::columnar::parquet {

namespace {

constexpr size_t kRowGroupRows = 1048576;
constexpr size_t kPageRows = 20000;
constexpr size_t kPageBytes = 1 << 20;
constexpr size_t kDictionaryBytes = 1 << 20;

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

// Laid out in a word and appended at once: one capacity check, not one a byte.
void put_le(std::string& out, uint64_t value, int bytes) {
  char word[8];
  for (int i = 0; i < 8; ++i) word[i] = static_cast<char>(value >> (8 * i));
  out.append(word, static_cast<size_t>(bytes));
}

// The PLAIN bytes of one value, also the form statistics take.
// The bits of a fixed-width value, its PLAIN bytes read as a little-endian
// word.
uint64_t word_of(const Array& column, size_t row, PhysicalType physical) {
  switch (physical) {
    case PhysicalType::boolean: return column.boolean_at(row) ? 1 : 0;
    case PhysicalType::int32: return column.uint_at(row) & 0xffffffffu;
    case PhysicalType::float32: return std::bit_cast<uint32_t>(column.float32_at(row));
    case PhysicalType::float64: return std::bit_cast<uint64_t>(column.float64_at(row));
    default: return column.uint_at(row);
  }
}

int plain_width(PhysicalType physical) {
  switch (physical) {
    case PhysicalType::boolean: return 1;
    case PhysicalType::int32:
    case PhysicalType::float32: return 4;
    default: return 8;
  }
}

std::string plain_value(const Array& column, size_t row, PhysicalType physical) {
  if (physical == PhysicalType::byte_array) return std::string(column.bytes_at(row));
  std::string out;
  put_le(out, word_of(column, row, physical), plain_width(physical));
  return out;
}

struct Stats {
  const Array* min_column = nullptr;
  size_t min_row = 0;
  const Array* max_column = nullptr;
  size_t max_row = 0;
  int64_t nulls = 0;
  // A byte array's extremes (views into the columns being written).
  std::string_view min_bytes;
  std::string_view max_bytes;

  void add(const Array& column, size_t row, const ColumnKind& kind) {
    if (column.is_null(row)) {
      ++nulls;
      return;
    }
    if (kind.physical == PhysicalType::byte_array) {
      // The extremes' bytes are kept beside their places: each row costs two
      // comparisons and no second look-up of the kept cells.
      const std::string_view value = column.bytes_at(row);
      if (min_column == nullptr || value < min_bytes) {
        min_column = &column;
        min_row = row;
        min_bytes = value;
      }
      if (max_column == nullptr || max_bytes < value) {
        max_column = &column;
        max_row = row;
        max_bytes = value;
      }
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
      min_bytes = other.min_bytes;
    }
    if (other.max_column != nullptr &&
        (max_column == nullptr || less(*max_column, max_row, *other.max_column, other.max_row, kind))) {
      max_column = other.max_column;
      max_row = other.max_row;
      max_bytes = other.max_bytes;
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

// One Parquet leaf column of a top-level field: the field itself, a
// struct's member, or a list's or fixed-size list's items, with the levels
// its path allows.
struct Leaf {
  size_t field = 0;
  enum class Shape : uint8_t { flat, member, items } shape = Shape::flat;
  size_t member = 0;
  const Field* value_field = nullptr;  // the field whose values the leaf holds
  ColumnKind kind{};
  int16_t max_definition = 0;
  int16_t max_repetition = 0;
  std::vector<std::string> path;
};

Result<std::vector<Leaf>, ColumnarError> leaves_of(const Schema& schema) {
  std::vector<Leaf> leaves;
  for (size_t f = 0; f < schema.fields.size(); ++f) {
    const Field& field = schema.fields[f];
    const DataType& type = *field.type;
    const int16_t own = field.nullable ? 1 : 0;
    auto nested_refused = [&]() {
      return std::unexpected(unsupported("Parquet column '" + field.name + "' of type " + to_string(type) +
                                         " cannot be written: only one level of nesting is written"));
    };
    if (!type.is_nested()) {
      MORVEX_ASSIGN_OR_RETURN(auto kind, kind_of(field));
      leaves.push_back({f, Leaf::Shape::flat, 0, &field, kind, own, 0, {field.name}});
      continue;
    }
    if (type.id == TypeId::structure) {
      if (type.children.empty()) return nested_refused();
      for (size_t m = 0; m < type.children.size(); ++m) {
        const Field& member = type.children[m];
        if (member.type->is_nested()) return nested_refused();
        MORVEX_ASSIGN_OR_RETURN(auto kind, kind_of(member));
        leaves.push_back({f, Leaf::Shape::member, m, &member, kind, static_cast<int16_t>(own + (member.nullable ? 1 : 0)),
                          0, {field.name, member.name}});
      }
      continue;
    }
    const Field& item = type.children[0];
    if (item.type->is_nested()) return nested_refused();
    MORVEX_ASSIGN_OR_RETURN(auto kind, kind_of(item));
    leaves.push_back({f, Leaf::Shape::items, 0, &item, kind, static_cast<int16_t>(own + 1 + (item.nullable ? 1 : 0)), 1,
                      {field.name, "list", item.name}});
  }
  return leaves;
}

int level_bit_width(int16_t max_level) {
  int width = 0;
  while ((1 << width) <= max_level) ++width;
  return width;
}

void put_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// Values in the RLE/bit-packed hybrid: a run of eight or more equal values
// becomes one repeated run, the rest bit-packed groups of eight. A repeated
// run first tops the pending values up to a whole group, so that padding
// occurs only in the last group, where readers stop at their value count.
void put_hybrid(std::string& out, const std::vector<uint32_t>& values, int width) {
  std::vector<uint32_t> pending;
  auto flush_pending = [&]() {
    if (pending.empty()) return;
    pending.resize((pending.size() + 7) / 8 * 8, 0);
    put_varint(out, ((pending.size() / 8) << 1) | 1);
    // Each value's low `width` bits go in after the ones before, least
    // significant bit first, through a word that gives up whole bytes.
    const size_t start = out.size();
    out.resize(start + pending.size() / 8 * static_cast<size_t>(width));
    char* to = out.data() + start;
    const uint64_t mask = width >= 32 ? 0xffffffffu : (uint64_t{1} << width) - 1;
    uint64_t word = 0;
    int held = 0;
    for (uint32_t value : pending) {
      word |= (value & mask) << held;
      held += width;
      while (held >= 8) {
        *to++ = static_cast<char>(word);
        word >>= 8;
        held -= 8;
      }
    }
    pending.clear();
  };
  for (size_t i = 0; i < values.size();) {
    size_t end = i;
    while (end < values.size() && values[end] == values[i]) ++end;
    const size_t run = end - i;
    const size_t top_up = pending.size() % 8 == 0 ? 0 : std::min(run, 8 - pending.size() % 8);
    if (run - top_up >= 8) {
      pending.insert(pending.end(), top_up, values[i]);
      flush_pending();
      put_varint(out, (run - top_up) << 1);
      put_le(out, values[i], (width + 7) / 8);
    } else {
      pending.insert(pending.end(), run, values[i]);
    }
    i = end;
  }
  flush_pending();
}

// Levels in the hybrid encoding after their 4-byte length (the form
// version 1 data pages take).
void put_levels(std::string& body, const std::vector<uint32_t>& levels, int16_t max_level) {
  std::string run;
  put_hybrid(run, levels, level_bit_width(max_level));
  put_le(body, run.size(), 4);
  body += run;
}

// The distinct values of one column chunk in first-seen order, as the
// dictionary page holds them (PLAIN). Fixed-width values are kept by their
// bits, byte arrays by their bytes, looked up without a copy.
class Dictionary {
 public:
  explicit Dictionary(PhysicalType physical) : physical_(physical) {}

  size_t size() const { return physical_ == PhysicalType::byte_array ? texts_.size() : words_.size(); }
  size_t bytes() const { return plain_.size(); }
  const std::string& plain() const { return plain_; }
  // Bits an index takes; at least one, which every reader takes.
  int index_width() const { return std::max(1, static_cast<int>(std::bit_width(size() > 0 ? size() - 1 : 0))); }

  // The index of row `row`'s value, added when new.
  uint32_t index_of(const Array& column, size_t row) {
    const auto next = static_cast<uint32_t>(size());
    if (physical_ == PhysicalType::byte_array) {
      const std::string_view value = column.bytes_at(row);
      auto [at, added] = texts_.try_emplace(value, next);
      if (!added) return at->second;
      put_le(plain_, value.size(), 4);
      plain_ += value;
      return next;
    }
    const uint64_t word = word_of(column, row, physical_);
    auto [at, added] = words_.try_emplace(word, next);
    if (added) put_le(plain_, word, plain_width(physical_));
    return at->second;
  }

 private:
  PhysicalType physical_;
  std::unordered_map<uint64_t, uint32_t> words_;
  // Views into the columns being written, which outlive the dictionary.
  std::unordered_map<std::string_view, uint32_t> texts_;
  std::string plain_;
};

// The levels and values of one data page of one leaf: with a dictionary,
// the values are indices into it, else PLAIN values.
class PageBuilder {
 public:
  PageBuilder(const Leaf& leaf, Dictionary* dictionary) : leaf_(leaf), dictionary_(dictionary) {}

  size_t rows() const { return rows_; }
  size_t bytes() const {
    const size_t levels = definitions_.size() / 4;
    if (dictionary_ != nullptr) return indices_.size() * static_cast<size_t>(dictionary_->index_width()) / 8 + levels;
    return values_.size() + bits_.size() / 8 + levels;
  }
  size_t level_count() const { return definitions_.size(); }
  const Stats& stats() const { return stats_; }
  // A page of a chunk whose dictionary stayed empty holds no values: it is
  // written PLAIN, as a chunk without a dictionary.
  Encoding encoding() const {
    return dictionary_ != nullptr && dictionary_->size() > 0 ? Encoding::rle_dictionary : Encoding::plain;
  }

  // Adds row `row` of the field's column `column`.
  Result<void, ColumnarError> add_row(const Array& column, size_t row) {
    ++rows_;
    switch (leaf_.shape) {
      case Leaf::Shape::flat: return add(column, row, 0);
      case Leaf::Shape::member:
        if (column.is_null(row)) return absent(0, 0);
        return add(column.child(leaf_.member), row, 0);
      case Leaf::Shape::items: {
        const int16_t list_level = leaf_.max_definition - 1 - (leaf_.value_field->nullable ? 1 : 0);
        if (column.is_null(row)) return absent(0, 0);
        auto [first, last] = column.list_range(row);
        if (first == last) return absent(list_level, 0);
        for (size_t i = first; i < last; ++i) {
          MORVEX_TRY(add(column.child(0), i, i == first ? 0 : 1));
        }
        return {};
      }
    }
    return {};
  }

  // The page's body before compression: levels, then values (a dictionary
  // page's indices after their bit width, which the dictionary as complete
  // for the chunk gives).
  std::string body() const {
    std::string out;
    if (leaf_.max_repetition > 0) put_levels(out, repetitions_, leaf_.max_repetition);
    if (leaf_.max_definition > 0) put_levels(out, definitions_, leaf_.max_definition);
    if (encoding() == Encoding::rle_dictionary) {
      const int width = dictionary_->index_width();
      out += static_cast<char>(width);
      put_hybrid(out, indices_, width);
    } else if (leaf_.kind.physical == PhysicalType::boolean) {
      std::string packed((bits_.size() + 7) / 8, '\0');
      for (size_t i = 0; i < bits_.size(); ++i) {
        if (bits_[i]) packed[i / 8] = static_cast<char>(packed[i / 8] | (1 << (i % 8)));
      }
      out += packed;
    } else {
      out += values_;
    }
    return out;
  }

 private:
  // A level entry without a value: a null or empty ancestor.
  Result<void, ColumnarError> absent(int16_t definition, uint32_t repetition) {
    definitions_.push_back(static_cast<uint32_t>(definition));
    repetitions_.push_back(repetition);
    ++stats_.nulls;
    return {};
  }

  Result<void, ColumnarError> add(const Array& values, size_t row, uint32_t repetition) {
    if (values.is_null(row)) {
      if (!leaf_.value_field->nullable) {
        return std::unexpected(invalid("column '" + leaf_.path.front() + "' holds a null in '" +
                                       leaf_.value_field->name + "', which is not nullable"));
      }
      return absent(static_cast<int16_t>(leaf_.max_definition - 1), repetition);
    }
    definitions_.push_back(static_cast<uint32_t>(leaf_.max_definition));
    repetitions_.push_back(repetition);
    stats_.add(values, row, leaf_.kind);
    if (dictionary_ != nullptr) {
      indices_.push_back(dictionary_->index_of(values, row));
    } else if (leaf_.kind.physical == PhysicalType::boolean) {
      bits_.push_back(values.boolean_at(row) ? 1 : 0);
    } else if (leaf_.kind.physical == PhysicalType::byte_array) {
      put_le(values_, values.bytes_at(row).size(), 4);
      values_ += values.bytes_at(row);
    } else {
      put_le(values_, word_of(values, row, leaf_.kind.physical), plain_width(leaf_.kind.physical));
    }
    return {};
  }

  const Leaf& leaf_;
  Dictionary* dictionary_;
  size_t rows_ = 0;
  std::vector<uint32_t> definitions_;
  std::vector<uint32_t> repetitions_;
  std::vector<uint32_t> indices_;
  std::string values_;
  std::vector<uint8_t> bits_;
  Stats stats_;
};

struct ChunkMeta {
  int64_t offset = 0;
  int64_t uncompressed = 0;
  int64_t compressed = 0;
  int64_t values = 0;
  std::optional<int64_t> dictionary_offset;
  int64_t data_offset = -1;
  bool dictionary_encoded = false;
  Stats stats;
};

// Appends one compressed page after its header.
void put_page(std::string& out, ChunkMeta& chunk, const std::string& body,
              const std::function<void(ThriftWriter&, int64_t compressed_size)>& type_header) {
  std::string compressed;
  snappy::Compress(body.data(), body.size(), &compressed);
  std::string header_bytes;
  ThriftWriter thrift(header_bytes);
  type_header(thrift, static_cast<int64_t>(compressed.size()));
  header_bytes += '\0';
  out += header_bytes;
  out += compressed;
  chunk.uncompressed += static_cast<int64_t>(header_bytes.size() + body.size());
  chunk.compressed += static_cast<int64_t>(header_bytes.size() + compressed.size());
}

void put_data_page(std::string& out, ChunkMeta& chunk, const PageBuilder& page, const Leaf& leaf) {
  if (chunk.data_offset < 0) chunk.data_offset = static_cast<int64_t>(out.size());
  const std::string body = page.body();
  const int64_t uncompressed = static_cast<int64_t>(body.size());
  put_page(out, chunk, body, [&](ThriftWriter& thrift, int64_t compressed_size) {
    thrift.i32(1, static_cast<int32_t>(PageType::data_page));
    thrift.i32(2, uncompressed);
    thrift.i32(3, compressed_size);
    thrift.begin(5);
    thrift.i32(1, static_cast<int64_t>(page.level_count()));
    thrift.i32(2, static_cast<int32_t>(page.encoding()));
    thrift.i32(3, static_cast<int32_t>(Encoding::rle));
    thrift.i32(4, static_cast<int32_t>(Encoding::rle));
    page.stats().write(thrift, 5, leaf.kind);
    thrift.end();
  });
  chunk.values += static_cast<int64_t>(page.level_count());
  chunk.stats.merge(page.stats(), leaf.kind);
  if (page.encoding() == Encoding::rle_dictionary) chunk.dictionary_encoded = true;
}

// The dictionary page, then the data pages that index it. A chunk whose
// dictionary stayed empty has no dictionary page.
void put_dictionary_and_pages(std::string& out, ChunkMeta& chunk, const Dictionary& dictionary,
                              std::vector<PageBuilder>& held, const Leaf& leaf) {
  if (dictionary.size() > 0) {
    chunk.dictionary_offset = static_cast<int64_t>(out.size());
    const std::string& body = dictionary.plain();
    put_page(out, chunk, body, [&](ThriftWriter& thrift, int64_t compressed_size) {
      thrift.i32(1, static_cast<int32_t>(PageType::dictionary_page));
      thrift.i32(2, static_cast<int64_t>(body.size()));
      thrift.i32(3, compressed_size);
      thrift.begin(7);
      thrift.i32(1, static_cast<int64_t>(dictionary.size()));
      thrift.i32(2, static_cast<int32_t>(Encoding::plain));
      thrift.boolean(3, false);
      thrift.end();
    });
  }
  for (const PageBuilder& page : held) put_data_page(out, chunk, page, leaf);
  held.clear();
}

void write_logical_type(ThriftWriter& thrift, const DataType& type) {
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
      thrift.begin(type.unit == TimeUnit::nanosecond ? 3 : type.unit == TimeUnit::microsecond ? 2 : 1);
      thrift.end();
      thrift.end();
      thrift.end();
      thrift.end();
      break;
    case TypeId::list:
    case TypeId::fixed_size_list:
      thrift.begin(10);
      thrift.begin(3);
      thrift.end();
      thrift.end();
      break;
    default: break;
  }
}

void write_leaf_element(ThriftWriter& thrift, const Field& field, const ColumnKind& kind) {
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
      if (type.unit == TimeUnit::second || type.unit == TimeUnit::millisecond) converted = 9;
      if (type.unit == TimeUnit::microsecond) converted = 10;
      break;
    default: break;
  }
  if (converted) thrift.i32(6, *converted);
  if (type.id == TypeId::decimal) {
    thrift.i32(7, type.scale);
    thrift.i32(8, type.precision);
  }
  write_logical_type(thrift, type);
  thrift.end();
}

void write_group_element(ThriftWriter& thrift, std::string_view name, Repetition repetition, int32_t children,
                         const DataType* list_type) {
  thrift.begin_element();
  thrift.i32(3, static_cast<int32_t>(repetition));
  thrift.binary(4, name);
  thrift.i32(5, children);
  if (list_type != nullptr) {
    thrift.i32(6, 3);  // LIST
    write_logical_type(thrift, *list_type);
  }
  thrift.end();
}

// Elements of the Parquet schema after the root: leaves, groups of struct
// members, and lists as three levels (the field, a repeated "list" group,
// the item).
size_t write_schema_elements(ThriftWriter& thrift, const Schema& schema, const std::vector<Leaf>& leaves) {
  size_t count = 0;
  size_t at = 0;
  for (const auto& field : schema.fields) {
    const DataType& type = *field.type;
    const Repetition own = field.nullable ? Repetition::optional : Repetition::required;
    if (type.id == TypeId::structure) {
      write_group_element(thrift, field.name, own, static_cast<int32_t>(type.children.size()), nullptr);
      ++count;
    } else if (type.is_nested()) {
      write_group_element(thrift, field.name, own, 1, &type);
      write_group_element(thrift, "list", Repetition::repeated, 1, nullptr);
      count += 2;
    }
    for (; at < leaves.size() && &schema.fields[leaves[at].field] == &field; ++at) {
      write_leaf_element(thrift, *leaves[at].value_field, leaves[at].kind);
      ++count;
    }
  }
  return count;
}

size_t element_count(const Schema& schema, const std::vector<Leaf>& leaves) {
  size_t count = leaves.size();
  for (const auto& field : schema.fields) {
    if (field.type->id == TypeId::structure) count += 1;
    else if (field.type->is_nested()) count += 2;
  }
  return count;
}

// Seconds have no Parquet unit: they are written as milliseconds, as Arrow
// writers do, and the Arrow schema keeps the unit.
const Array* scaled_seconds(const Field& field, const Array& column, std::vector<std::unique_ptr<Array>>& keep) {
  if (field.type->id != TypeId::timestamp || field.type->unit != TimeUnit::second) return &column;
  ArrayBuilder builder(*field.type);
  for (size_t row = 0; row < column.length(); ++row) {
    if (column.is_null(row)) {
      builder.append_null();
    } else {
      builder.append_int(column.int_at(row) * 1000);
    }
  }
  keep.push_back(std::make_unique<Array>(builder.finish()));
  return keep.back().get();
}

}  // namespace

Result<std::string, ColumnarError> encode_parquet(const Schema& schema, std::span<const RecordBatch> batches) {
  MORVEX_ASSIGN_OR_RETURN(auto leaves, leaves_of(schema));
  std::vector<RowRef> rows;
  for (size_t b = 0; b < batches.size(); ++b) {
    for (size_t r = 0; r < batches[b].num_rows(); ++r) rows.push_back({b, r});
  }
  // Columns as the leaves read them (timestamps in seconds scaled once).
  std::vector<std::unique_ptr<Array>> scaled;
  std::vector<std::vector<const Array*>> columns(batches.size());
  for (size_t b = 0; b < batches.size(); ++b) {
    for (size_t c = 0; c < schema.fields.size(); ++c) {
      columns[b].push_back(scaled_seconds(schema.fields[c], batches[b].column(c), scaled));
    }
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
    for (const Leaf& leaf : leaves) {
      ChunkMeta chunk;
      chunk.offset = static_cast<int64_t>(out.size());
      // Every column but booleans starts dictionary-encoded; its data pages
      // wait until the dictionary is complete, since the dictionary page
      // comes first. A dictionary reaching kDictionaryBytes ends its page
      // and is written out; the chunk's later pages are PLAIN.
      std::optional<Dictionary> dictionary;
      if (leaf.kind.physical != PhysicalType::boolean) dictionary.emplace(leaf.kind.physical);
      std::vector<PageBuilder> held;
      size_t at = group_start;
      while (at < group_end) {
        // One page: up to kPageRows rows or about kPageBytes of values, cut
        // at a row's end so that no row spans two pages.
        PageBuilder page(leaf, dictionary ? &*dictionary : nullptr);
        while (at < group_end && page.rows() < kPageRows && page.bytes() < kPageBytes &&
               !(dictionary && dictionary->bytes() >= kDictionaryBytes)) {
          MORVEX_TRY(page.add_row(*columns[rows[at].batch][leaf.field], rows[at].row));
          ++at;
        }
        if (!dictionary) {
          put_data_page(out, chunk, page, leaf);
          continue;
        }
        held.push_back(std::move(page));
        if (dictionary->bytes() >= kDictionaryBytes) {
          put_dictionary_and_pages(out, chunk, *dictionary, held, leaf);
          dictionary.reset();
        }
      }
      if (dictionary) put_dictionary_and_pages(out, chunk, *dictionary, held, leaf);
      group.chunks.push_back(chunk);
    }
    groups.push_back(std::move(group));
  }
  std::string footer;
  ThriftWriter thrift(footer);
  thrift.i32(1, 1);
  thrift.list(2, ThriftType::structure, element_count(schema, leaves) + 1);
  thrift.begin_element();
  thrift.binary(4, "arrow_schema");
  thrift.i32(5, static_cast<int64_t>(schema.fields.size()));
  thrift.end();
  write_schema_elements(thrift, schema, leaves);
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
      thrift.i32(1, static_cast<int32_t>(leaves[c].kind.physical));
      thrift.list(2, ThriftType::i32, chunk.dictionary_encoded ? 3 : 2);
      thrift.raw_i32(static_cast<int32_t>(Encoding::plain));
      thrift.raw_i32(static_cast<int32_t>(Encoding::rle));
      if (chunk.dictionary_encoded) thrift.raw_i32(static_cast<int32_t>(Encoding::rle_dictionary));
      thrift.list(3, ThriftType::binary, leaves[c].path.size());
      for (const auto& part : leaves[c].path) thrift.raw_binary(part);
      thrift.i32(4, static_cast<int32_t>(Codec::snappy));
      thrift.i64(5, chunk.values);
      thrift.i64(6, chunk.uncompressed);
      thrift.i64(7, chunk.compressed);
      thrift.i64(9, chunk.data_offset);
      if (chunk.dictionary_offset) thrift.i64(11, *chunk.dictionary_offset);
      chunk.stats.write(thrift, 12, leaves[c].kind);
      thrift.end();
      thrift.end();
    }
    thrift.i64(2, total);
    thrift.i64(3, group.rows);
    thrift.end();
  }
  // The Arrow schema first, then the schema's own metadata (an earlier
  // "ARROW:schema" there is replaced, not repeated).
  std::vector<std::pair<std::string, std::string>> metadata{{std::string(ipc::kArrowSchemaKey), ipc::encode_arrow_schema(schema)}};
  for (const auto& pair : schema.metadata) {
    if (pair.first != ipc::kArrowSchemaKey) metadata.push_back(pair);
  }
  thrift.list(5, ThriftType::structure, metadata.size());
  for (const auto& [key, value] : metadata) {
    thrift.begin_element();
    thrift.binary(1, key);
    thrift.binary(2, value);
    thrift.end();
  }
  thrift.binary(6, "morvex columnar");
  footer += '\0';
  out += footer;
  put_le(out, footer.size(), 4);
  out += "PAR1";
  return out;
}

}  // namespace morvex::columnar::parquet
