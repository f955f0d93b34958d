/*
 * Turns Thrift compact bytes into FileMeta and PageHeader values. The nested readers share one
 * ThriftReader by reference, so its position is their common state: a field callback must either
 * consume exactly its field's value and return true, or leave it untouched and return false so
 * that read_struct skips it. read_file_meta descends from the footer to schema elements, row
 * groups and column chunks, while read_page_header reads one header and reports where it ended. A
 * field missing from the input leaves the default of its target member in place. An error at any
 * depth ends the whole read.
 */
#include "columnar/parquet/parquet_metadata.h"

#include "columnar/parquet/thrift_compact.h"

namespace morvex::columnar::parquet {

namespace {

using Reader = ThriftReader;

// Calls on_field(field) for every field of the struct that starts here;
// on_field returns false for a field it does not read, which is then skipped.
template <class OnField>
Result<void, ColumnarError> read_struct(Reader& reader, OnField&& on_field) {
  // After begin_struct has succeeded, every way out of this function calls end_struct, so the
  // reader's nesting stays balanced on errors too. That is why the calls in the loop test their
  // results by hand: MORVEX_TRY would return past end_struct.
  MORVEX_TRY(reader.begin_struct());
  while (true) {
    auto field = reader.next_field();
    if (!field) {
      reader.end_struct();
      return std::unexpected(field.error());
    }
    if (field->type == ThriftType::stop) break;
    auto handled = on_field(*field);
    if (!handled) {
      reader.end_struct();
      return std::unexpected(handled.error());
    }
    // False means the callback left the value unread, so it is skipped by its wire type. Otherwise
    // the next next_field would take the value's bytes for a field header.
    if (!*handled) {
      auto skipped = reader.skip(field->type);
      if (!skipped) {
        reader.end_struct();
        return skipped;
      }
    }
  }
  reader.end_struct();
  return {};
}

using Handled = Result<bool, ColumnarError>;

// Calls on_element once per element; each call must consume exactly one element, since nothing
// here moves the reader between them. The element type is compared only when the list has
// elements, so an empty list passes whatever type it states.
template <class OnElement>
Result<void, ColumnarError> read_list(Reader& reader, ThriftType expected, OnElement&& on_element) {
  MORVEX_ASSIGN_OR_RETURN(auto list, reader.read_list_header());
  if (list.size > 0 && list.element != expected) return std::unexpected(malformed("unexpected Thrift list element type"));
  for (uint32_t i = 0; i < list.size; ++i) MORVEX_TRY(on_element());
  return {};
}

// LogicalType is a Thrift union, so the id of the field that is set is itself the answer. Kinds
// without parameters that matter here set `logical` and return false, which lets read_struct skip
// their body; decimal, time, timestamp and integer read their nested struct and return true.
Result<void, ColumnarError> read_logical_type(Reader& reader, SchemaElement& element) {
  return read_struct(reader, [&](const ThriftField& field) -> Handled {
    switch (field.id) {
      case 1: element.logical = Logical::string; return false;
      case 2: element.logical = Logical::map; return false;
      case 3: element.logical = Logical::list; return false;
      case 4: element.logical = Logical::string; return false;  // enum
      case 5:
        element.logical = Logical::decimal;
        MORVEX_TRY(read_struct(reader, [&](const ThriftField& inner) -> Handled {
          if (inner.id == 1) {
            MORVEX_ASSIGN_OR_RETURN(element.scale, reader.read_i32());
            return true;
          }
          if (inner.id == 2) {
            MORVEX_ASSIGN_OR_RETURN(element.precision, reader.read_i32());
            return true;
          }
          return false;
        }));
        return true;
      case 6: element.logical = Logical::date; return false;
      case 7:
      case 8:
        // TIME and TIMESTAMP share their layout: isAdjustedToUTC, then the unit.
        element.logical = field.id == 7 ? Logical::time : Logical::timestamp;
        MORVEX_TRY(read_struct(reader, [&](const ThriftField& inner) -> Handled {
          if (inner.id == 1) {
            // The compact protocol stores a boolean struct field's value in the field header
            // itself, which is why read_bool is handed the field and not just the reader.
            MORVEX_ASSIGN_OR_RETURN(element.utc_adjusted, reader.read_bool(inner));
            return true;
          }
          if (inner.id == 2) {
            MORVEX_TRY(read_struct(reader, [&](const ThriftField& unit) -> Handled {
              // The unit is a union too, with ids counted from 1 where time_unit counts from 0: id
              // 1 gives 0 (millis), id 2 gives 1 (micros), id 3 gives 2 (nanos). The member's own
              // body carries nothing needed, so false has it skipped.
              element.time_unit = unit.id - 1;
              return false;
            }));
            return true;
          }
          return false;
        }));
        return true;
      case 10:
        element.logical = Logical::integer;
        MORVEX_TRY(read_struct(reader, [&](const ThriftField& inner) -> Handled {
          if (inner.id == 1) {
            MORVEX_ASSIGN_OR_RETURN(int64_t bits, reader.read_int());
            element.integer_bits = static_cast<int32_t>(bits);
            return true;
          }
          if (inner.id == 2) {
            MORVEX_ASSIGN_OR_RETURN(element.integer_signed, reader.read_bool(inner));
            return true;
          }
          return false;
        }));
        return true;
      case 12: element.logical = Logical::json; return false;
      case 14: element.logical = Logical::uuid; return false;
      // An annotation that is not known still becomes `other` rather than staying `none`, so
      // apply_converted_type will not replace it and read_parquet will not take such a group for a
      // plain struct.
      default: element.logical = Logical::other; return false;
    }
  });
}

// ConvertedType, for files that carry no LogicalType.
void apply_converted_type(SchemaElement& element, int32_t converted) {
  // Whatever read_logical_type has set stays in force, `other` included.
  if (element.logical != Logical::none) return;
  switch (converted) {
    case 0: case 4: element.logical = Logical::string; break;
    case 1: case 2: element.logical = Logical::map; break;
    case 3: element.logical = Logical::list; break;
    case 5: element.logical = Logical::decimal; break;
    case 6: element.logical = Logical::date; break;
    case 7: element.logical = Logical::time; element.time_unit = 0; break;
    case 8: element.logical = Logical::time; element.time_unit = 1; break;
    // Both timestamp kinds set utc_adjusted, which makes arrow_type give the column the zone
    // "UTC".
    case 9: element.logical = Logical::timestamp; element.time_unit = 0; element.utc_adjusted = true; break;
    case 10: element.logical = Logical::timestamp; element.time_unit = 1; element.utc_adjusted = true; break;
    case 11: case 12: case 13: case 14:
      element.logical = Logical::integer;
      element.integer_signed = false;
      // The four unsigned kinds are numbered by rising width: 11 gives 8 << 0 = 8 bits, 12 gives
      // 16, 13 gives 32 and 14 gives 8 << 3 = 64.
      element.integer_bits = 8 << (converted - 11);
      break;
    case 15: case 16: case 17: case 18:
      element.logical = Logical::integer;
      element.integer_signed = true;
      // The same scheme counted from 15 for the signed kinds: 15 gives 8 bits, 18 gives 64.
      element.integer_bits = 8 << (converted - 15);
      break;
    case 19: element.logical = Logical::json; break;
    case 21: element.logical = Logical::interval; break;
    default: element.logical = Logical::other; break;
  }
}

Result<SchemaElement, ColumnarError> read_schema_element(Reader& reader) {
  SchemaElement element;
  // Held back until the whole struct has been read. The converted type (field 6) comes before the
  // logical type (field 10), so applying it at once would set `logical` before it is known whether
  // the element carries a LogicalType.
  std::optional<int32_t> converted;
  MORVEX_TRY(read_struct(reader, [&](const ThriftField& field) -> Handled {
    switch (field.id) {
      case 1: {
        MORVEX_ASSIGN_OR_RETURN(int32_t type, reader.read_i32());
        // The range is tested before the cast, so a stored PhysicalType is one of the enum's eight
        // values and switches over it can rely on that.
        if (type < 0 || type > 7) return std::unexpected(malformed("unknown Parquet physical type " + std::to_string(type)));
        element.type = static_cast<PhysicalType>(type);
        return true;
      }
      case 2: { MORVEX_ASSIGN_OR_RETURN(element.type_length, reader.read_i32()); return true; }
      case 3: {
        MORVEX_ASSIGN_OR_RETURN(int32_t repetition, reader.read_i32());
        if (repetition < 0 || repetition > 2) return std::unexpected(malformed("unknown Parquet repetition type"));
        element.repetition = static_cast<Repetition>(repetition);
        return true;
      }
      case 4: {
        MORVEX_ASSIGN_OR_RETURN(auto name, reader.read_binary());
        // The name gets a string of its own, so the schema does not depend on the footer bytes
        // staying around.
        element.name = std::string(name);
        return true;
      }
      // A negative count is not refused here; read_parquet tests the counts as it walks the tree.
      case 5: { MORVEX_ASSIGN_OR_RETURN(element.num_children, reader.read_i32()); return true; }
      case 6: {
        MORVEX_ASSIGN_OR_RETURN(int32_t value, reader.read_i32());
        converted = value;
        return true;
      }
      case 7: { MORVEX_ASSIGN_OR_RETURN(element.scale, reader.read_i32()); return true; }
      case 8: { MORVEX_ASSIGN_OR_RETURN(element.precision, reader.read_i32()); return true; }
      case 10: { MORVEX_TRY(read_logical_type(reader, element)); return true; }
      default: return false;
    }
  }));
  // Scale and precision need no such step: fields 7 and 8 write them directly, and a decimal
  // LogicalType writes the same two members.
  if (converted) apply_converted_type(element, *converted);
  return element;
}

// Encodings and statistics of the chunk are skipped, since each page header names the encoding of
// its own values.
Result<ColumnChunkMeta, ColumnarError> read_column_meta(Reader& reader) {
  ColumnChunkMeta meta;
  MORVEX_TRY(read_struct(reader, [&](const ThriftField& field) -> Handled {
    switch (field.id) {
      case 1: {
        MORVEX_ASSIGN_OR_RETURN(int32_t type, reader.read_i32());
        if (type < 0 || type > 7) return std::unexpected(malformed("unknown Parquet physical type " + std::to_string(type)));
        meta.type = static_cast<PhysicalType>(type);
        return true;
      }
      case 3:
        MORVEX_TRY(read_list(reader, ThriftType::binary, [&]() -> Result<void, ColumnarError> {
          MORVEX_ASSIGN_OR_RETURN(auto part, reader.read_binary());
          meta.path.emplace_back(part);
          return {};
        }));
        return true;
      case 4: {
        MORVEX_ASSIGN_OR_RETURN(int32_t codec, reader.read_i32());
        // The number is kept even if the enum has no name for it. codec_name can still print it,
        // and read_chunk asks decompresses() before it reads a page of the chunk.
        meta.codec = static_cast<Codec>(codec);
        return true;
      }
      case 5: { MORVEX_ASSIGN_OR_RETURN(meta.num_values, reader.read_int()); return true; }
      case 7: { MORVEX_ASSIGN_OR_RETURN(meta.total_compressed_size, reader.read_int()); return true; }
      case 9: { MORVEX_ASSIGN_OR_RETURN(meta.data_page_offset, reader.read_int()); return true; }
      case 11: {
        MORVEX_ASSIGN_OR_RETURN(int64_t offset, reader.read_int());
        // Stored as an optional so that an absent offset differs from a stored 0; chunk_start
        // treats both as "no dictionary page".
        meta.dictionary_page_offset = offset;
        return true;
      }
      default: return false;
    }
  }));
  return meta;
}

// Columns are appended in file order, and that order matters: read_parquet matches them to the
// schema's leaves by position, not by `path`.
Result<RowGroupMeta, ColumnarError> read_row_group(Reader& reader) {
  RowGroupMeta group;
  MORVEX_TRY(read_struct(reader, [&](const ThriftField& field) -> Handled {
    if (field.id == 1) {
      MORVEX_TRY(read_list(reader, ThriftType::structure, [&]() -> Result<void, ColumnarError> {
        bool has_meta = false;
        ColumnChunkMeta chunk;
        MORVEX_TRY(read_struct(reader, [&](const ThriftField& inner) -> Handled {
          // Field 1 names another file that holds the chunk's data. Its offsets would mean nothing
          // in this file, so its mere presence ends the read.
          if (inner.id == 1) return std::unexpected(unsupported("column chunks in other files are not supported"));
          if (inner.id != 3) return false;
          MORVEX_ASSIGN_OR_RETURN(chunk, read_column_meta(reader));
          has_meta = true;
          return true;
        }));
        // Without this test a chunk lacking field 3 would pass on as a default ColumnChunkMeta: an
        // uncompressed boolean column of zero values.
        if (!has_meta) return std::unexpected(malformed("column chunk without metadata"));
        group.columns.push_back(std::move(chunk));
        return {};
      }));
      return true;
    }
    if (field.id == 3) {
      MORVEX_ASSIGN_OR_RETURN(group.num_rows, reader.read_int());
      return true;
    }
    return false;
  }));
  return group;
}

}  // namespace

// The switch has no default label, so a number outside the enum drops through to the last line and
// is printed as digits.
std::string codec_name(Codec codec) {
  switch (codec) {
    case Codec::uncompressed: return "UNCOMPRESSED";
    case Codec::snappy: return "SNAPPY";
    case Codec::gzip: return "GZIP";
    case Codec::lzo: return "LZO";
    case Codec::brotli: return "BROTLI";
    case Codec::lz4: return "LZ4";
    case Codec::zstd: return "ZSTD";
    case Codec::lz4_raw: return "LZ4_RAW";
  }
  return std::to_string(static_cast<int32_t>(codec));
}

// Reading stops at the end of the outer struct; bytes left in `footer` after it are not looked at.
Result<FileMeta, ColumnarError> read_file_meta(std::string_view footer) {
  Reader reader(footer);
  FileMeta meta;
  MORVEX_TRY(read_struct(reader, [&](const ThriftField& field) -> Handled {
    switch (field.id) {
      case 2:
        MORVEX_TRY(read_list(reader, ThriftType::structure, [&]() -> Result<void, ColumnarError> {
          MORVEX_ASSIGN_OR_RETURN(auto element, read_schema_element(reader));
          meta.schema.push_back(std::move(element));
          return {};
        }));
        return true;
      case 3: { MORVEX_ASSIGN_OR_RETURN(meta.num_rows, reader.read_int()); return true; }
      case 4:
        MORVEX_TRY(read_list(reader, ThriftType::structure, [&]() -> Result<void, ColumnarError> {
          MORVEX_ASSIGN_OR_RETURN(auto group, read_row_group(reader));
          meta.row_groups.push_back(std::move(group));
          return {};
        }));
        return true;
      case 5:
        MORVEX_TRY(read_list(reader, ThriftType::structure, [&]() -> Result<void, ColumnarError> {
          std::pair<std::string, std::string> entry;
          MORVEX_TRY(read_struct(reader, [&](const ThriftField& inner) -> Handled {
            // Field 1 is the key and field 2 the value. An entry without a value keeps an empty
            // string, and repeated keys are all kept, in file order.
            if (inner.id != 1 && inner.id != 2) return false;
            MORVEX_ASSIGN_OR_RETURN(auto text, reader.read_binary());
            (inner.id == 1 ? entry.first : entry.second) = std::string(text);
            return true;
          }));
          meta.key_value.push_back(std::move(entry));
          return {};
        }));
        return true;
      default: return false;
    }
  }));
  return meta;
}

// `bytes` may run far past the header, since the header's length is stored nowhere: the struct's
// stop marker ends it. The returned position is therefore what tells the caller where the page's
// own bytes begin.
Result<std::pair<PageHeader, size_t>, ColumnarError> read_page_header(std::string_view bytes) {
  Reader reader(bytes);
  PageHeader header;
  auto data_page = [&](const ThriftField& field) -> Handled {
    switch (field.id) {
      case 1: { MORVEX_ASSIGN_OR_RETURN(header.num_values, reader.read_i32()); return true; }
      case 2: {
        MORVEX_ASSIGN_OR_RETURN(int32_t encoding, reader.read_i32());
        header.encoding = static_cast<Encoding>(encoding);
        return true;
      }
      default: return false;
    }
  };
  auto data_page_v2 = [&](const ThriftField& field) -> Handled {
    switch (field.id) {
      case 1: { MORVEX_ASSIGN_OR_RETURN(header.num_values, reader.read_i32()); return true; }
      case 2: { MORVEX_ASSIGN_OR_RETURN(header.num_nulls, reader.read_i32()); return true; }
      case 3: { MORVEX_ASSIGN_OR_RETURN(header.num_rows, reader.read_i32()); return true; }
      case 4: {
        MORVEX_ASSIGN_OR_RETURN(int32_t encoding, reader.read_i32());
        header.encoding = static_cast<Encoding>(encoding);
        return true;
      }
      case 5: { MORVEX_ASSIGN_OR_RETURN(header.definition_levels_length, reader.read_i32()); return true; }
      case 6: { MORVEX_ASSIGN_OR_RETURN(header.repetition_levels_length, reader.read_i32()); return true; }
      // When a writer leaves this field out, the default of true stays, and read_chunk
      // decompresses the values.
      case 7: { MORVEX_ASSIGN_OR_RETURN(header.is_compressed, reader.read_bool(field)); return true; }
      default: return false;
    }
  };
  MORVEX_TRY(read_struct(reader, [&](const ThriftField& field) -> Handled {
    switch (field.id) {
      case 1: {
        MORVEX_ASSIGN_OR_RETURN(int32_t type, reader.read_i32());
        // Unknown page types are kept as numbers; read_chunk passes over pages that are neither
        // dictionary nor data pages.
        header.type = static_cast<PageType>(type);
        return true;
      }
      case 2: { MORVEX_ASSIGN_OR_RETURN(header.uncompressed_size, reader.read_i32()); return true; }
      case 3: { MORVEX_ASSIGN_OR_RETURN(header.compressed_size, reader.read_i32()); return true; }
      case 4: {
        MORVEX_ASSIGN_OR_RETURN(int32_t crc, reader.read_i32());
        // Thrift has no unsigned integers, so the checksum arrives as a signed one and only its
        // bits count: -1 stands for 0xffffffff.
        header.crc = static_cast<uint32_t>(crc);
        return true;
      }
      case 5: { MORVEX_TRY(read_struct(reader, data_page)); return true; }
      case 7: { MORVEX_TRY(read_struct(reader, data_page)); return true; }  // dictionary: same first two fields
      case 8: { MORVEX_TRY(read_struct(reader, data_page_v2)); return true; }
      default: return false;
    }
  }));
  // read_chunk casts these members to size_t and subtracts with them. A negative one, such as -1,
  // would turn into a huge length there, so it is refused here for every page type.
  if (header.uncompressed_size < 0 || header.compressed_size < 0 || header.num_values < 0 ||
      header.definition_levels_length < 0 || header.repetition_levels_length < 0 || header.num_nulls < 0) {
    return std::unexpected(malformed("negative size or count in a Parquet page header"));
  }
  return std::pair{header, reader.position()};
}

}  // namespace morvex::columnar::parquet
