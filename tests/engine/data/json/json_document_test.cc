/*
 * Stored JSON rows and index definitions are encoded, decoded and compared with hand-written
 * bytes, and index keys are extracted from small documents. Helpers put the format byte in front
 * of JSON text and turn stored bytes back into text, so rows can be written as literals. One test
 * decodes a table of rows at a table of paths and holds the partial read against a full decode
 * followed by a tree walk. The key tests check byte order for numbers, and lowercase and length
 * for strings.
 */
#include "engine/data/json/json_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::json {
namespace {

using nlohmann::json;

using test::id;
// Puts the format version byte 0x01 before the text, so "{}" becomes the three bytes 01 7B 7D.
// Rows with another version, or with no bytes, have to be built without this helper.
StoredBytes bytes_of(std::string_view text) {
  // Sized first: g++ 12 sees the insert's reallocation write past a one-byte
  // vector that it has not grown yet.
  StoredBytes out(1 + text.size());
  out[0] = 0x01;
  std::copy(text.begin(), text.end(), out.begin() + 1);
  return out;
}
// The format byte stays in the result, which is why expected texts begin with \x01.
std::string text_of(const StoredBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The results are dereferenced unchecked, so the path must be one that parses. The empty path
// does: it stands for the root. Both creation fields start at 0, and tests that need other values
// set them afterwards.
JsonIndexDefinition definition(JsonIndexType type, std::string_view path) {
  return JsonIndexDefinition{*JsonIndexName::create("idx"), *kv::ProductSpace::create("space"),
                             *JsonPath::parse(path), 0, 0, type};
}

TEST(JsonDocumentTest, NewDocumentsAndTouches) {
  // The members are inserted as b, then a, but nlohmann's default object keeps its keys sorted.
  // The stored text below therefore has "a" before "b".
  json given = json::object();
  given["b"] = 1;
  given["a"] = "x";
  uint64_t before = wall_clock_micros();
  JsonDocument document = JsonDocument::create(id("d1"), *JsonValue::create(given));
  EXPECT_EQ(document.document_version, 1u);
  // The clock moves on between the two readings, so the exact time is unknown. The expected text
  // below takes it from the document itself.
  EXPECT_GE(document.updated_at_micros, before);
  ASSERT_OK_AND_ASSIGN(StoredBytes stored, encode_stored_document(document));
  EXPECT_EQ(text_of(stored), "\x01{\"id\":\"d1\",\"document_version\":1,\"updated_at_micros\":" +
                                 std::to_string(document.updated_at_micros) + ",\"value\":{\"a\":\"x\",\"b\":1}}");
  // A new document has version 1, and three touches bring it to 4.
  for (int i = 0; i < 3; ++i) document.touch();
  EXPECT_EQ(document.document_version, 4u);
  // At the largest uint64_t a touch leaves the version where it is. A plain increment would wrap
  // to 0 and make the newest document look like the oldest.
  document.document_version = std::numeric_limits<uint64_t>::max();
  document.touch();
  EXPECT_EQ(document.document_version, std::numeric_limits<uint64_t>::max());

  // The version is still the uint64_t maximum here, so the round trip also shows that it is not
  // read through a double, which could not hold it exactly.
  ASSERT_OK_AND_ASSIGN(stored, encode_stored_document(document));
  ASSERT_OK_AND_ASSIGN(JsonDocument back, decode_stored_document(id("d1"), stored));
  EXPECT_EQ(back.id, document.id);
  EXPECT_EQ(back.value.tree(), given);
  EXPECT_EQ(back.document_version, document.document_version);
  EXPECT_EQ(back.updated_at_micros, document.updated_at_micros);
  // Returns the text of the value member alone, without the id, version and time around it.
  ASSERT_OK_AND_ASSIGN(std::string value_text, stored_document_value(stored));
  EXPECT_EQ(value_text, R"({"a":"x","b":1})");
}

TEST(JsonDocumentTest, DecodeRefusesBrokenRows) {
  constexpr std::string_view kCode = "data_loss.engine.json_document";
  // 101 nested arrays, one level more than a value may have. The row is well-formed JSON, so the
  // refusal comes from the engine's limit and not from the syntax.
  std::string deep = "1";
  for (int i = 0; i < 101; ++i) deep = "[" + deep + "]";
  struct Case {
    StoredBytes bytes;
    std::string message;  // empty: accepted
  };
  // The accepted rows fix how lenient the decoder is: unknown members are ignored, the four fields
  // may come as an array in the order id, version, time, value, and whitespace may surround the
  // JSON. A missing, repeated or negative field is refused, as is an id other than the row key
  // "d".
  const Case cases[] = {
      {{}, "stored JSON document has an unknown format version"},
      {StoredBytes{0x02, '{', '}'}, "stored JSON document has an unknown format version"},
      {bytes_of(R"({"id":"d","document_version":2,"updated_at_micros":3,"value":null,"extra":[1]})"), ""},
      {bytes_of(R"(["d",2,3,{"a":1}])"), ""},
      {bytes_of(" {\"id\":\"d\",\"document_version\":2,\"updated_at_micros\":3,\"value\":1} \n"), ""},
      {bytes_of(R"({"id":"d","document_version":2,"value":1})"),
       "stored JSON document cannot be decoded: missing field `updated_at_micros`"},
      {bytes_of(R"({"id":"d","id":"d","document_version":2,"updated_at_micros":3,"value":1})"),
       "stored JSON document cannot be decoded: duplicate field `id`"},
      {bytes_of(R"({"id":"d","document_version":-2,"updated_at_micros":3,"value":1})"),
       "stored JSON document cannot be decoded: invalid value: integer `-2`, expected u64"},
      {bytes_of(R"({"id":"e","document_version":2,"updated_at_micros":3,"value":1})"),
       "stored JSON document id does not match its row key"},
      {bytes_of(R"({"id":"d\n","document_version":2,"updated_at_micros":3,"value":1})"),
       "stored JSON document id is invalid"},
      {bytes_of(R"({"id":"d","document_version":2,"updated_at_micros":3,"value":)" + deep + "}"),
       "stored JSON document value violates engine limits"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_stored_document(id("d"), c.bytes);
    if (c.message.empty()) {
      EXPECT_TRUE(decoded.has_value()) << text_of(c.bytes) << ": " << decoded.error().to_string();
      continue;
    }
    ASSERT_FALSE(decoded.has_value()) << text_of(c.bytes);
    EXPECT_EQ(decoded.error().code(), kCode);
    // Expected messages are prefixes, because a decoder message may go on with details that the
    // table leaves out.
    EXPECT_TRUE(decoded.error().message().starts_with(c.message)) << decoded.error().message();
  }
  // The array is a complete row by itself; the x after it must still cause a refusal. Trailing
  // whitespace, by contrast, is accepted in the table above.
  auto trailing = decode_stored_document(id("d"), bytes_of(R"(["d",2,3,1] x)"));
  ASSERT_FALSE(trailing.has_value());
  EXPECT_TRUE(trailing.error().message().starts_with("stored JSON document cannot be decoded: trailing characters"))
      << trailing.error().message();
}

// A path read decodes only what it needs where the limits are sure to hold;
// its answers and refusals are those of decoding the whole document and
// walking the path on the value tree.
TEST(JsonDocumentTest, PathReadsAnswerAsTheWholeDocumentWalked) {
  // nested(2) gives [[1]]. Placed under a member, the enclosing object adds one more level, so
  // nested(99) there makes 100.
  auto nested = [](int levels) {
    std::string text = "1";
    for (int i = 0; i < levels; ++i) text = "[" + text + "]";
    return text;
  };
  // Version 7 is fixed here because the loop below expects it from each row that decodes.
  auto row = [](const std::string& value) {
    return bytes_of(R"({"id":"d","document_version":7,"updated_at_micros":3,"value":)" + value + "}");
  };
  // The text starts with one item, so count must be at least 1: elements("7", 3) gives 7,7,7,
  // while a count of 0 would still give a single 7.
  auto elements = [](const std::string& item, int count) {
    std::string text = item;
    for (int i = 1; i < count; ++i) text += "," + item;
    return text;
  };
  const std::string big_filler = "\"" + std::string(300'000, 'x') + "\"";
  // Rows carry no expected outcome, since the loop takes it from the full decode. A row can thus
  // be added without working out its answer, but if it decodes its document_version must be 7.
  const StoredBytes rows[] = {
      row(R"({"a":[10,{"b":"x"}],"c":null})"),
      row(R"({"a":1,"a":{"b":2}})"),                       // repeated member: the last one counts
      row(R"({"a":)" + nested(101) + R"(,"a":{"b":3}})"),  // too deep only where the tree drops it
      row(R"({"a":)" + nested(99) + "}"),                  // 100 levels: the deepest allowed
      row(R"({"a":)" + nested(100) + "}"),                 // 101 levels
      row(R"({"f":)" + big_filler + R"(,"a":{"b":4}})"),   // too long to be sure without the tree
      row(R"({"f":)" + big_filler + R"(,"a":)" + nested(100) + "}"),
      row("[1,[2,3]]"),
      row("\"text\""),
      bytes_of(R"({"id":"d","document_version":7,"updated_at_micros":3})"),  // no value member
      bytes_of(R"({"id":"e","document_version":7,"updated_at_micros":3,"value":1})"),
      bytes_of(R"({"id":"d","document_version":7,"value":1})"),
      StoredBytes{0x02, '{', '}'},
      // What a path read skips is still read, counted and refused like the rest.
      row(R"({"a":[10,{"b":"x"},{"b":"y"}],"a":[{"b":"z"}],"c":[1,2,3]})"),
      row(R"({"\u0061":{"b":5},"c":{"a":{"b":9}}})"),  // a key written with an escape
      row(R"({"a":{"b":1,"b":[2,{"b":3}]},"x":{"a":{"b":9}}})"),
      row(R"([[1,2],[3,[4,5]],{"a":1}])"),
      row(R"({"x":)" + nested(101) + R"(,"a":{"b":3}})"),  // too deep off the path
      row(R"({"x":)" + nested(130) + R"(,"a":1})"),        // past the parser's nesting limit
      row(R"({"x":[)" + elements("7", 1000) + R"(],"a":[)" + elements("1", 999) + R"(,2]})"),
      row(R"({"x":"\ud83d\ude00 \n","a":{"b":"\u00e9"}})"),
      row(R"({"a":01})"),
      row(R"({"x":1e400,"a":1})"),
      row("{\"x\":\"\xff\",\"a\":1}"),
      row("{\"x\":\"\\q\",\"a\":1}"),
      // Member names the read skips are checked as the ones it keeps.
      row("{\"\xff\":1,\"a\":1}"),
      row("{\"a\":{\"\xc3\":1,\"b\":2}}"),
      row("{\"x\":{\"\\q\":1},\"a\":1}"),
      row(R"({"x\u0000y":1,"a\"b":2,"a":{"b\u0000":1,"b":10,"\u0062":11}})"),
      bytes_of(R"({"id":"d","document_version":7,"updated_at_micros":3,"value":{"a":1})"),
      bytes_of(R"({"id":"d","document_version":7,"updated_at_micros":3,"value":{"a":1},"value":{"a":2}})"),
      bytes_of(R"({"value":{"a":{"b":6}},"id":"d","document_version":7,"updated_at_micros":3})"),
      bytes_of(R"({"id":"d","extra":{"value":5},"document_version":7,"updated_at_micros":3,"value":{"a":{"b":7}}})"),
      bytes_of(R"({"id":"\u0064","document_version":7,"updated_at_micros":3,"value":{"a":[1]}})"),
      bytes_of(R"({"id":"d","document_version":7,"updated_at_micros":3,"value":{"a":1}} x)"),
      bytes_of(R"( {"id":"d","document_version":7,"updated_at_micros":3,"value":{"a":1}} )"),
      bytes_of(R"(["d",7,3,{"a":{"b":8}}])"),
      bytes_of(R"({"id":"d","document_version":"7","updated_at_micros":3,"value":{"a":1}})"),
      // The row's own members in forms this system never writes.
      bytes_of(R"({"id":"d","document_version":7.0,"updated_at_micros":3,"value":{"a":1}})"),
      bytes_of(R"({"id":"d","document_version":7,"updated_at_micros":-3,"value":{"a":1}})"),
      bytes_of(R"({"id":["d"],"document_version":7,"updated_at_micros":3,"value":{"a":1}})"),
      bytes_of(R"({"id":"d","document_version":7,"updated_at_micros":3,"updated_at_micros":4,"value":{"a":1}})"),
      bytes_of(R"({"id":"d","document_version":7,"updated_at_micros":3,"value":{"a":1},"id":"d"})"),
      bytes_of(R"({"id":"","document_version":7,"updated_at_micros":3,"value":{"a":1}})"),
      bytes_of(R"({"id":"d","document_version":7,"updated_at_micros":{"a":1},"value":{"a":1}})"),
      bytes_of(R"({"updated_at_micros":3,"value":{"a":{"b":6}},"document_version":7,"id":"d"})"),
      // Numbers in every form, as found and beside what is found.
      row(R"({"a":[0,-0,-5,1.5,1e5,1E-5,2.0,-2.50,1e300,0.1,123456789012345678901234567890]})"),
      row(R"({"a":{"b":18446744073709551615},"c":[18446744073709551616,-9223372036854775808,-9223372036854775809]})"),
      row(R"({"a":-0,"c":-0.0,"x":1e-320})"),
      // Strings and names with escapes, unicode written raw and escaped, and
      // names that look like the one asked for.
      row(R"({"a":"\"\\\/\b\f\n\r\t\u0001\u00e9\u2028\ud834\udd1e","c":"é中😀"})"),
      row(R"({"a ":1,"A":2,"aa":3,"\u0061":{"b":[true,false,null]},"é":{"b":4}})"),
      row(R"({"a":{"b ":1,"B":2,"bb":3,"\u0062":{"x":"\u0000"},"c":{}},"c":[]})"),
      row(R"({"a":[[],{},[[]],{"b":{}}],"c":{"a":{"b":[1]}},"x":{"a":[{"b":"deep"}]}})"),
      // A path into a scalar, a string and null on the way.
      row(R"({"a":"text","c":null,"x":5})"),
      row(R"({"a":[null,"b",5,{"b":null}],"c":{"a":null}})"),
  };
  // Each path is tried on each row, so many of them find nothing, which is an answer to compare as
  // well. Index 999 is the last element of the two 1000-element arrays: under "a", 999 ones are
  // followed by a 2, so $.a[999] must count past the ones to reach the 2.
  const char* paths[] = {"$",      "$.a",      "$.a.b",       "$.a[0]",   "$.a[1].b", "$[1][0]",
                         "$.c",    "$.missing", "$[5]",       "$.a[2].b", "$.x.a.b",  "$[1][1][0]",
                         "$.a[0].b", "$.a[999]", "$.x[999]",   "$.c.a.b",  "$.a[3].b", "$.a[3]", "$.c[0]",
                         "$.c[2]",   "$.x",      "$.a[0][0]",  "$.c.a",    "$[\"a \"]", "$.A",   "$.a.B",
                         "$['é'].b"};
  // Success and refusal become one string, so a single comparison covers whether both reads agree
  // and, if they refuse, whether code and message are the same.
  auto describe = [](const auto& result) -> std::string {
    if (!result) return std::string(result.error().code()) + ": " + std::string(result.error().message());
    return "ok";
  };
  for (const StoredBytes& bytes : rows) {
    for (const char* text : paths) {
      SCOPED_TRACE(text_of(bytes).substr(0, 120) + " at " + text);
      const JsonPath path = test::path(text);
      auto part = decode_stored_document_part(id("d"), bytes, path);
      auto whole = decode_stored_document(id("d"), bytes);
      // Must come first: once the strings match, a decoded whole means a decoded part, and the
      // dereferences of part below are valid. As an ASSERT in the test body, a mismatch ends the
      // whole test.
      ASSERT_EQ(describe(part), describe(whole));
      if (!whole) continue;
      // The reference answer. For {"a":1,"a":{"b":2}} the tree holds the last "a", so $.a.b gives
      // 2 and the partial read must not stop at the first "a".
      std::optional<json> expected = get_at_path(whole->value.tree(), path);
      // A path that leads nowhere is no error: the document decodes and its value is empty.
      ASSERT_EQ(part->value.has_value(), expected.has_value());
      if (expected) {
        // The content first: asking for the tree would build it.
        EXPECT_EQ(part->value->content(), core::json::from_value_tree(*expected));
        // Building a value from the expected tree gives the reference text, so the partial read
        // may not let the row's own spelling, such as escapes or repeated members, show through.
        ASSERT_OK_AND_ASSIGN(JsonValue from_tree, JsonValue::create(*expected));
        EXPECT_EQ(part->value->compact_text(), from_tree.compact_text());
        EXPECT_EQ(part->value->tree(), *expected);
      }
      // The version is checked even where the path found nothing.
      EXPECT_EQ(part->document_version, 7u);
    }
  }
}

TEST(JsonDocumentTest, IndexDefinitionsRoundTripAndRefuseBrokenRows) {
  // The paths cover the root, a member with an array index, and a quoted name containing a space,
  // which needs its quotes to parse again after being stored as text.
  for (std::string_view path : {"$", "a.b[2]", "[\"x y\"]"}) {
    JsonIndexDefinition original = definition(JsonIndexType::text, path);
    // Two different non-zero values, so that swapped or dropped fields would show.
    original.created_version = 7;
    original.created_timestamp = 9;
    ASSERT_OK_AND_ASSIGN(StoredBytes stored, encode_index_definition(original));
    ASSERT_OK_AND_ASSIGN(JsonIndexDefinition back, decode_index_definition(stored));
    EXPECT_EQ(back.name, original.name);
    EXPECT_EQ(back.space.as_str(), "space");
    EXPECT_EQ(back.field_path, original.field_path);
    EXPECT_EQ(back.index_type, JsonIndexType::text);
    EXPECT_EQ(back.created_version, 7u);
    EXPECT_EQ(back.created_timestamp, 9u);
  }
  // The empty path is stored as "$", the same spelling as an explicit root.
  ASSERT_OK_AND_ASSIGN(StoredBytes root, encode_index_definition(definition(JsonIndexType::tag, "")));
  EXPECT_EQ(text_of(root),
            "\x01{\"name\":\"idx\",\"space\":\"space\",\"field_path\":\"$\",\"index_type\":\"tag\","
            "\"created_version\":0,\"created_timestamp\":0}");
  // The first row is accepted: fields by position, with the index type written as an object that
  // has the variant as its key and null as its content. The later rows each break one field, and
  // "_i" fails because a leading underscore is reserved.
  const std::pair<std::string, std::string> cases[] = {
      {R"(["i","s","a",{"numeric":null},1,2])", ""},
      {R"({"name":"i","space":"s","field_path":"a","index_type":"fuzzy","created_version":0,"created_timestamp":0})",
       "stored JSON index definition cannot be decoded: unknown variant `fuzzy`, expected one of `numeric`, `tag`, "
       "`text`"},
      {R"({"name":"_i","space":"s","field_path":"a","index_type":"tag","created_version":0,"created_timestamp":0})",
       "stored JSON index name is invalid"},
      {R"({"name":"i","space":"","field_path":"a","index_type":"tag","created_version":0,"created_timestamp":0})",
       "stored JSON index space is invalid"},
      {R"({"name":"i","space":"s","field_path":"a..b","index_type":"tag","created_version":0,"created_timestamp":0})",
       "stored JSON index field path is invalid"},
  };
  for (const auto& [text, message] : cases) {
    auto decoded = decode_index_definition(bytes_of(text));
    if (message.empty()) {
      EXPECT_TRUE(decoded.has_value()) << text << ": " << decoded.error().to_string();
      continue;
    }
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error().code(), "data_loss.engine.json_index");
    // Compared in full here, unlike the prefix match used for document rows.
    EXPECT_EQ(decoded.error().message(), message);
  }
  EXPECT_EQ(decode_index_definition(StoredBytes{0x00}).error().message(),
            "stored JSON index definition has an unknown format version");
}

TEST(JsonDocumentTest, NumericKeysOrderLikeTheNumbers) {
  JsonIndexDefinition numeric = definition(JsonIndexType::numeric, "n");
  // The extraction result is dereferenced unchecked, so this lambda may be given numbers only. The
  // doubled braces build the object {"n": number}.
  auto key = [&](json number) { return *extract_index_value(json{{"n", number}}, numeric); };
  // Neighbours must have strictly increasing keys. That includes -0.0 and 0, which are equal as
  // numbers but get different keys, with -0.0 first.
  const json ordered[] = {-1e300, -1.5, -1, -0.0, 0, 0.5, 1, 2, 1e300};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) EXPECT_LT(key(ordered[i]), key(ordered[i + 1])) << i;
  // An integer and a double of the same value share a key, so a lookup for 2 also meets a stored
  // 2.0.
  EXPECT_EQ(key(2), key(2.0));
  EXPECT_EQ(key(-3), key(-3.0));
  // 2^53 + 1 has no exact double and rounds to 2^53, so the two integers share a key. Above this
  // size, equal keys do not prove equal numbers.
  EXPECT_EQ(key(uint64_t{1} << 53), key((uint64_t{1} << 53) + 1));
  // Zero is eight bytes with just the top bit set, which leaves the keys below 0x80 in the first
  // byte to the negative numbers.
  EXPECT_EQ(key(0), (StoredBytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
  // Nothing is converted: the string "12" and true give no key, just as a missing field does.
  for (json other : {json("12"), json(true), json(nullptr), json::array({1})})
    EXPECT_EQ(extract_index_value(json{{"n", other}}, numeric), std::nullopt);
  EXPECT_EQ(extract_index_value(json::object(), numeric), std::nullopt);
}

TEST(JsonDocumentTest, TagAndTextKeysAreLowercaseAndTextIsCut) {
  JsonIndexDefinition tag = definition(JsonIndexType::tag, "t");
  JsonIndexDefinition text = definition(JsonIndexType::text, "t");
  // Turns the key bytes into a string and passes on the missing key as nullopt, so both outcomes
  // can be compared with EXPECT_EQ.
  auto key = [](const JsonIndexDefinition& d, json value) {
    auto bytes = extract_index_value(json{{"t", value}}, d);
    return bytes ? std::optional<std::string>(std::string(bytes->begin(), bytes->end())) : std::nullopt;
  };
  EXPECT_EQ(key(tag, "Red"), "red");
  EXPECT_EQ(key(tag, "RED"), "red");
  // Lowercasing covers more than ASCII: É (C3 89) becomes é (C3 A9). The sigma stands alone after
  // a space, so it becomes σ (CF 83) and not the word-final ς. The literals are split because C
  // and c are hex digits and would be read into the escape before them.
  EXPECT_EQ(key(tag, "\xC3\x89" "COLE \xCE\xA3"), "\xC3\xA9" "cole \xCF\x83");
  // İ takes two bytes, its lowercase form three: i and a combining dot above. A key can thus be
  // longer than its source string.
  EXPECT_EQ(key(tag, "\xC4\xB0"), "i\xCC\x87");
  // Tag keys are not cut, so 300 bytes stay 300; the limit of 128 below is for text keys.
  EXPECT_EQ(key(tag, std::string(300, 'A')), std::string(300, 'a'));
  EXPECT_EQ(key(tag, 12), std::nullopt);
  EXPECT_EQ(key(text, std::string(129, 'B')), std::string(128, 'b'));
  // 127 letters and a two-byte é make 129 bytes. A cut at 128 would split the é, so it is dropped
  // whole and 127 bytes remain. In the next case 126 + 2 is exactly 128, and the é stays.
  EXPECT_EQ(key(text, std::string(127, 'a') + "\xC3\xA9"), std::string(127, 'a'));
  EXPECT_EQ(key(text, std::string(126, 'a') + "\xC3\xA9"), std::string(126, 'a') + "\xC3\xA9");
  EXPECT_EQ(key(text, "Two Words"), "two words");
  // Fields below the root and at array positions.
  JsonIndexDefinition nested = definition(JsonIndexType::tag, "a[1].b");
  EXPECT_EQ(extract_index_value(json::parse(R"({"a":[0,{"b":"X"}]})"), nested), (StoredBytes{'x'}));
  EXPECT_EQ(extract_index_value(json::parse(R"({"a":[0]})"), nested), std::nullopt);
}

}  // namespace
}  // namespace morvex::engine::data::json
