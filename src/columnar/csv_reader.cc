/*
 * Scans CSV text forward, record by record, either to infer a schema or to fill batches of typed
 * columns. Both entry points pass the text through utf8_text, take the first record as the header
 * and pull the rest from a CsvRecords scanner into one reused vector. Inference gathers evidence
 * per column and picks the types at the end, while read_csv converts each cell as it comes and
 * appends it to a BatchAssembler column. Inferring and then reading scans the text twice.
 */
#include "columnar/csv_reader.h"

#include <string>
#include <vector>

#include "columnar/number_text.h"
#include "columnar/text_encoding.h"

namespace morvex::columnar {

namespace {

struct CsvCell {
  std::string text;
  // Needed because the text alone cannot tell a null cell from a quoted empty one: both leave it
  // empty.
  bool quoted = false;
};

// Splits the text into records; one record at a time into a reused vector.
class CsvRecords {
 public:
  // `text` is the file after its byte-order mark (utf8_text).
  explicit CsvRecords(std::string_view text) : text_(text) {}

  // False at the end of the text. `line` is the 1-based line the record starts on.
  Result<bool, ColumnarError> next(std::vector<CsvCell>& record, size_t& line) {
    record.clear();
    // Blank lines between records carry no record.
    while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) {
      if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
      ++pos_;
      ++line_;
    }
    if (pos_ >= text_.size()) return false;
    // Taken before the cells are read, since line breaks inside quotes move line_ on while the
    // record still belongs to its first line.
    line = line_;
    CsvCell cell;
    while (true) {
      // A quote opens a quoted cell only as its first character; in ab"c it is ordinary text. Each
      // turn of this loop reads one cell, so when the text ends in "a," the comma leads to one
      // more turn, which adds an empty unquoted cell.
      if (pos_ < text_.size() && text_[pos_] == '"' && cell.text.empty() && !cell.quoted) {
        cell.quoted = true;
        ++pos_;
        while (true) {
          if (pos_ >= text_.size()) {
            return std::unexpected(malformed("unterminated quoted field starting on line " + std::to_string(line)));
          }
          char c = text_[pos_++];
          if (c == '"') {
            // A doubled quote stands for one and the cell goes on: "a""b" gives a"b. A quote
            // followed by anything else closes the quoted part.
            if (pos_ < text_.size() && text_[pos_] == '"') {
              cell.text.push_back('"');
              ++pos_;
              continue;
            }
            break;
          }
          if (c == '\n') ++line_;
          cell.text.push_back(c);
        }
      }
      // Unquoted text up to the delimiter or the end of the record; text
      // after a closing quote is kept as it is.
      while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\n' && text_[pos_] != '\r') {
        cell.text.push_back(text_[pos_++]);
      }
      record.push_back(std::move(cell));
      // A moved-from string has no specified content and quoted would stay set, so the next cell
      // starts from a fresh object.
      cell = CsvCell{};
      if (pos_ >= text_.size()) break;
      char c = text_[pos_++];
      if (c == ',') continue;
      if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
      ++line_;
      break;
    }
    return true;
  }

 private:
  // Not owned: the text has to outlive the scanner.
  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
};

// What the cells of one column looked like so far.
struct ColumnEvidence {
  // Stays false for a column of nulls. The flags are only ever set, never cleared, so one unfit
  // cell rules a type out for the whole column.
  bool any = false;
  bool non_integer = false;  // some cell is not an int64
  bool non_number = false;   // some cell is not a number
  bool non_boolean = false;  // some cell is not true/false
};

Result<std::vector<CsvCell>, ColumnarError> read_header(CsvRecords& records) {
  std::vector<CsvCell> header;
  size_t line = 0;
  MORVEX_ASSIGN_OR_RETURN(bool found, records.next(header, line));
  if (!found) return std::unexpected(malformed("the file has no header record"));
  return header;
}

ColumnarError width_error(size_t line, size_t expected, size_t got) {
  return malformed("incorrect number of fields on line " + std::to_string(line) + ": expected " +
                   std::to_string(expected) + ", found " + std::to_string(got));
}

Result<void, ColumnarError> append_cell(ArrayBuilder& builder, const CsvCell& cell, const Field& field, size_t line) {
  // Nulls leave before the type is looked at, so a column of a type CSV cannot supply fails only
  // at its first non-null cell. A quoted empty cell goes on to the conversion for its type.
  if (cell.text.empty() && !cell.quoted) {
    builder.append_null();
    return {};
  }
  auto refuse = [&]() {
    return std::unexpected(malformed("could not parse '" + cell.text + "' as " + to_string(*field.type) +
                                     " in column '" + field.name + "' on line " + std::to_string(line)));
  };
  switch (field.type->id) {
    case TypeId::utf8:
    case TypeId::binary:
      builder.append_bytes(cell.text);
      return {};
    case TypeId::boolean: {
      auto value = parse_boolean(cell.text);
      if (!value) return refuse();
      builder.append_boolean(*value);
      return {};
    }
    case TypeId::int32:
    case TypeId::int64: {
      auto value = parse_int64(cell.text);
      // The parser covers 64 bits, so the narrower type needs its own bounds: 2147483647 fits
      // Int32, 2147483648 is refused.
      if (!value || (field.type->id == TypeId::int32 && (*value < INT32_MIN || *value > INT32_MAX))) return refuse();
      builder.append_int(*value);
      return {};
    }
    case TypeId::uint32:
    case TypeId::uint64: {
      auto value = parse_uint64(cell.text);
      if (!value || (field.type->id == TypeId::uint32 && *value > UINT32_MAX)) return refuse();
      builder.append_uint(*value);
      return {};
    }
    case TypeId::float32:
    case TypeId::float64: {
      auto value = parse_float(cell.text);
      if (!value) return refuse();
      if (field.type->id == TypeId::float32) {
        builder.append_float32(static_cast<float>(*value));
      } else {
        builder.append_float64(*value);
      }
      return {};
    }
    default:
      return std::unexpected(unsupported("CSV column '" + field.name + "' cannot be read as " + to_string(*field.type)));
  }
}

}  // namespace

Result<Schema, ColumnarError> infer_csv_schema(std::string_view text) {
  MORVEX_ASSIGN_OR_RETURN(std::string_view body, utf8_text(text));
  CsvRecords records(body);
  MORVEX_ASSIGN_OR_RETURN(auto header, read_header(records));
  std::vector<ColumnEvidence> evidence(header.size());
  std::vector<CsvCell> record;
  size_t line = 0;
  while (true) {
    MORVEX_ASSIGN_OR_RETURN(bool found, records.next(record, line));
    if (!found) break;
    if (record.size() != header.size()) return std::unexpected(width_error(line, header.size(), record.size()));
    for (size_t c = 0; c < record.size(); ++c) {
      const CsvCell& cell = record[c];
      if (cell.text.empty() && !cell.quoted) continue;
      ColumnEvidence& seen = evidence[c];
      seen.any = true;
      if (!parse_int64(cell.text)) seen.non_integer = true;
      // While the cells so far are all integers the number test is skipped, which rests on
      // integers being numbers too. With 1 then 2.5, the second cell sets non_integer and is tried
      // as a number at once.
      if (seen.non_integer && !parse_float(cell.text)) seen.non_number = true;
      if (!parse_boolean(cell.text)) seen.non_boolean = true;
    }
  }
  Schema schema;
  for (size_t c = 0; c < header.size(); ++c) {
    const ColumnEvidence& seen = evidence[c];
    TypeId id = TypeId::utf8;
    // Narrowest first: a column of integers leaves non_number unset as well, so testing for
    // Float64 first would claim it.
    if (seen.any && !seen.non_integer) {
      id = TypeId::int64;
    } else if (seen.any && !seen.non_number) {
      id = TypeId::float64;
    } else if (seen.any && !seen.non_boolean) {
      id = TypeId::boolean;
    }
    schema.fields.emplace_back(header[c].text, DataType::of(id), true);
  }
  // Checked after the scan, so a malformed record is reported before a repeated name.
  if (auto repeated = schema.first_repeated_name()) {
    return std::unexpected(repeated_column("the header", schema.fields[repeated->first].name, *repeated));
  }
  return schema;
}

Result<std::vector<RecordBatch>, ColumnarError> read_csv(std::string_view text, std::shared_ptr<const Schema> schema) {
  MORVEX_ASSIGN_OR_RETURN(std::string_view body, utf8_text(text));
  CsvRecords records(body);
  MORVEX_ASSIGN_OR_RETURN(auto header, read_header(records));
  const size_t width = schema->fields.size();
  // Only the width is compared: cells go to the schema's fields by position, whatever names the
  // header gives.
  if (header.size() != width) return std::unexpected(width_error(1, width, header.size()));
  BatchAssembler assembler(schema);
  std::vector<CsvCell> record;
  size_t line = 0;
  while (true) {
    MORVEX_ASSIGN_OR_RETURN(bool found, records.next(record, line));
    if (!found) break;
    if (record.size() != width) return std::unexpected(width_error(line, width, record.size()));
    for (size_t c = 0; c < width; ++c) {
      MORVEX_TRY(append_cell(assembler.column(c), record[c], schema->fields[c], line));
    }
    MORVEX_TRY(assembler.end_row());
  }
  return assembler.finish();
}

}  // namespace morvex::columnar
