// Text files in UTF-16 or UTF-32 with their byte-order mark, in both byte
// orders, are refused by both text readers by the encoding's name, the
// UTF-32LE mark not taken for the UTF-16LE one it begins with; a UTF-8
// mark is still skipped, and the same bytes after the start are text.
#include <gtest/gtest.h>

#include <string>

#include "columnar/csv_reader.h"
#include "columnar/jsonl_reader.h"
#include "columnar/text_encoding.h"

namespace morvex::columnar_text_encoding_test {

using columnar::Schema;

// `text` (ASCII) in `width`-byte code units, little- or big-endian, after
// the byte-order mark of that encoding.
std::string encoded(std::string_view text, size_t width, bool little) {
  std::string out;
  auto unit = [&](uint32_t code) {
    for (size_t i = 0; i < width; ++i) {
      const size_t shift = 8 * (little ? i : width - 1 - i);
      out += static_cast<char>((code >> shift) & 0xFF);
    }
  };
  unit(0xFEFF);
  for (char c : text) unit(static_cast<unsigned char>(c));
  return out;
}

TEST(TextEncoding, Utf16AndUtf32FilesAreRefusedByName) {
  struct Encoding {
    const char* name;
    size_t width;
    bool little;
  };
  const Encoding encodings[] = {
      {"UTF-16", 2, true}, {"UTF-16", 2, false}, {"UTF-32", 4, true}, {"UTF-32", 4, false}};
  struct File {
    const char* format;
    std::string text;
  };
  const File files[] = {
      {"csv", "key,n\na,1\nb,2\n"},
      {"jsonl", "{\"key\":\"a\",\"n\":1}\n{\"key\":\"b\",\"n\":2}\n"},
      {"csv", ""},  // the mark alone
      {"jsonl", ""},
  };
  const auto given = std::make_shared<const Schema>(
      Schema{{columnar::Field("key", columnar::DataType::of(columnar::TypeId::utf8))}, {}});
  for (const auto& encoding : encodings) {
    for (const auto& file : files) {
      const std::string bytes = encoded(file.text, encoding.width, encoding.little);
      SCOPED_TRACE(std::string(encoding.name) + (encoding.little ? "LE " : "BE ") + file.format + ": " + file.text);
      const std::string message = std::string(encoding.name) + " text is not read; convert the file to UTF-8";
      const bool csv = std::string_view(file.format) == "csv";
      auto schema = csv ? columnar::infer_csv_schema(bytes) : columnar::infer_jsonl_schema(bytes);
      ASSERT_FALSE(schema.has_value());
      EXPECT_EQ(schema.error().kind(), columnar::ColumnarErrorKind::malformed);
      EXPECT_EQ(schema.error().message(), message);
      // The reader refuses the file too, whatever schema it is given.
      auto batches = csv ? columnar::read_csv(bytes, given) : columnar::read_jsonl(bytes, given);
      ASSERT_FALSE(batches.has_value());
      EXPECT_EQ(batches.error().kind(), columnar::ColumnarErrorKind::malformed);
      EXPECT_EQ(batches.error().message(), message);
    }
  }
}

TEST(TextEncoding, OnlyTheFirstBytesAreAMark) {
  struct Case {
    std::string file;
    std::string text;  // what the readers read
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF" "a,b\n", "a,b\n"},
      {"a,b\n\xFF\xFE,1\n", "a,b\n\xFF\xFE,1\n"},  // bytes of a cell
      {" \xFE\xFF", " \xFE\xFF"},
      {"", ""},
      {std::string("\x00\x00\xFE", 3), std::string("\x00\x00\xFE", 3)},  // short of the UTF-32BE mark
  };
  for (const auto& c : cases) {
    auto text = columnar::utf8_text(c.file);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, c.text);
  }
  auto schema = columnar::infer_csv_schema(cases[1].file);
  ASSERT_TRUE(schema.has_value()) << schema.error().message();
  auto batches = columnar::read_csv(cases[1].file, std::make_shared<const Schema>(*schema));
  ASSERT_TRUE(batches.has_value()) << batches.error().message();
  EXPECT_EQ((*batches)[0].column(0).bytes_at(0), "\xFF\xFE");
}

}  // namespace morvex::columnar_text_encoding_test
