/*
 * Runs JSON texts through the record binders and readers and compares the outcome, a value or the
 * exact refusal text, with what a table of cases expects. Most tests share one three-field layout,
 * and small helpers turn a result into a string so that success and failure are compared alike.
 * The binders hand back one slot per declared field, while the text-order readers call back with a
 * field index as they go. The last two tests take no literal answers: they read the same text once
 * plainly and once through a packing builder, and require equal output from both.
 */
#include "core/json/record_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/json/field_kinds.h"
#include "core/json/json_parser.h"
#include "core/json/json_quick_reader.h"
#include "core/json/tagged_union.h"
#include "fixtures/result_matchers.h"

namespace morvex::core::json {
namespace {

// The position here is the field's number elsewhere in the tests: `key` is slot 0, `value` slot 1,
// `note` slot 2, so reordering breaks `bound[2]` and traces such as `1+0+2-`. The third member is
// a second accepted key: `comment` fills the slot of `note`. Unknown-key messages therefore list
// four names, while array lengths count three places.
constexpr FieldSpec kFields[] = {{"key", true}, {"value", true}, {"note", false, "comment"}};

// Gives "(ok)" or the refusal's text. The "parse: " prefix keeps malformed test text from passing
// for a binder's refusal. `command` picks the binder, which also decides how the name appears in
// messages: `struct variant Command::KvPut` against `struct Pair`.
std::string bind_error(std::string_view text, bool command) {
  auto content = parse_content(text);
  if (!content) return "parse: " + content.error().message();
  auto bound = command ? bind_command_fields(*content, kFields, "KvPut")
                       : bind_record_fields(*content, kFields, "Pair", ContentSource::buffered);
  return bound.has_value() ? std::string("(ok)") : bound.error().message();
}

// An array may stop before the optional last place, so `[1,2]` binds, yet the refusal of `[1]`
// names all 3 declared places and not the 2 required ones. In `{"x":1,"key":1}` the unknown key is
// reported although `value` is missing too.
TEST(RecordReaderTest, CommandBodiesAreStrict) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"key":1,"value":2})", "(ok)"},
      {R"({"value":2,"key":1,"comment":null})", "(ok)"},
      {R"({"key":1})", "missing field `value`"},
      {R"({"value":1})", "missing field `key`"},
      {R"({"key":1,"key":2,"value":3})", "duplicate field `key`"},
      {R"({"key":1,"note":1,"comment":2,"value":3})", "duplicate field `note`"},
      {R"({"x":1,"key":1})", "unknown field `x`, expected one of `key`, `value`, `note`, `comment`"},
      {R"([1,2])", "(ok)"},
      {R"([1,2,null])", "(ok)"},
      {R"([1])", "invalid length 1, expected struct variant Command::KvPut with 3 elements"},
      {R"([])", "invalid length 0, expected struct variant Command::KvPut with 3 elements"},
      {R"([1,2,3,4])", "invalid length 4, expected 3 elements in sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(bind_error(c.text, true), c.message) << c.text;
}

// Fits `read_u64` to the check slot of a `FieldSpec`: the number is dropped and the refusal is
// passed on unchanged, which is why the cases below expect the same wording as a direct read.
Result<void, JsonReadError> check_u64(const JsonContent& value) {
  auto read = read_u64(value);
  if (!read) return std::unexpected(read.error());
  return {};
}

// A field with a value check is judged where the text has it: before a later
// unknown key, surplus element or missing field; null in an optional field
// is never checked.
TEST(RecordReaderTest, CommandValuesAreCheckedAsTheyAreMet) {
  // `value` carries no check, so a fault in its type would pass here. No second key is given for
  // `note`, which is why the unknown-key message below lists three names and not four.
  constexpr FieldSpec checked[] = {{"key", true, {}, &check_u64}, {"value", true}, {"note", false, {}, &check_u64}};
  // The cases pin which of two faults wins. In `{"key":1,"key":"a"}` the repeat is found before
  // the second value is checked, so the text "a" is not what gets reported. In `[1,2,"n",4]` the
  // bad third place comes before the surplus fourth, but with null in third place nothing is left
  // to refuse except the length, 4.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"key":"a","x":1})", R"(invalid type: string "a", expected u64)"},
      {R"({"key":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"x":1,"key":"a"})", "unknown field `x`, expected one of `key`, `value`, `note`"},
      {R"({"key":1,"key":"a"})", "duplicate field `key`"},
      {R"({"key":1,"note":null})", "missing field `value`"},
      {R"({"key":1,"note":true})", "invalid type: boolean `true`, expected u64"},
      {R"(["a"])", R"(invalid type: string "a", expected u64)"},
      {R"([1,2,"n",4])", R"(invalid type: string "n", expected u64)"},
      {R"([1,2,null,4])", "invalid length 4, expected 3 elements in sequence"},
      {R"([1,2,3])", "(ok)"},
  };
  for (const auto& c : cases) {
    auto content = parse_content(c.text);
    // The assertion ends the test on a parse failure, because `*content` on the next line needs a
    // value to be there.
    ASSERT_TRUE(content.has_value()) << c.text;
    auto bound = bind_command_fields(*content, checked, "KvPut");
    EXPECT_EQ(bound.has_value() ? std::string("(ok)") : bound.error().message(), c.message) << c.text;
  }
}

// Unlike command bodies, these skip unknown keys whatever their value and accept a repeated key.
// Array lengths are held to the same limits in both.
TEST(RecordReaderTest, ResultRecordsAreLenient) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"x":[1,{}],"key":1,"value":2})", "(ok)"},
      {R"({"key":1,"key":2,"value":3})", "(ok)"},
      {R"({"value":1})", "missing field `key`"},
      {R"([1])", "invalid length 1, expected struct Pair with 3 elements"},
      {R"([1,2,3,4])", "invalid length 4, expected 3 elements in sequence"},
      {R"("x")", "invalid type: string \"x\", expected struct Pair"},
  };
  for (const auto& c : cases) EXPECT_EQ(bind_error(c.text, false), c.message) << c.text;

  // "(ok)" alone would not show which of two repeated values was kept, so the slots are read
  // directly. `key` is 1 and then 7, and slot 0 must give 7.
  ASSERT_OK_AND_ASSIGN(auto content, parse_content(R"({"key":1,"value":2,"key":7,"note":null})"));
  ASSERT_OK_AND_ASSIGN(auto bound, bind_record_fields(content, kFields, "Pair", ContentSource::value_tree));
  ASSERT_OK_AND_ASSIGN(uint64_t key, read_u64(*bound[0]));
  EXPECT_EQ(key, 7u);
  // An optional field written as null gives the same null pointer as one left out, so code using a
  // slot for an optional field has to test it before dereferencing.
  EXPECT_EQ(bound[2], nullptr);
  // The same surplus as in the table, but read as a value tree: the limit does not change, only
  // the wording, from "3 elements in sequence" to "fewer elements in array".
  ASSERT_OK_AND_ASSIGN(auto array, parse_content("[1,2,3,4]"));
  auto refused = bind_record_fields(array, kFields, "Pair", ContentSource::value_tree);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid length 4, expected fewer elements in array");
}

// Refusal of repeats covers declared fields only: `x` may stand twice. Repeats are counted by
// field and not by spelling, so `note` followed by `comment` is a duplicate, reported under the
// name `note`. In `{"value":1,"value":2}` the repeat is reported ahead of the missing `key`.
TEST(RecordReaderTest, StoredRecordsRefuseRepeatedFields) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"x":1,"x":2,"key":1,"value":2})", "(ok)"},
      {R"({"key":1,"value":2,"key":3})", "duplicate field `key`"},
      {R"({"value":1,"value":2})", "duplicate field `value`"},
      {R"({"key":1,"note":1,"comment":2,"value":3})", "duplicate field `note`"},
      {R"({"value":1})", "missing field `key`"},
      {R"([1,2,3,4])", "invalid length 4, expected 3 elements in sequence"},
  };
  for (const auto& c : cases) {
    ASSERT_OK_AND_ASSIGN(auto content, parse_content(c.text));
    auto bound = bind_record_fields(content, kFields, "Pair", ContentSource::buffered, RepeatedFields::refused);
    EXPECT_EQ(bound.has_value() ? std::string("(ok)") : bound.error().message(), c.message) << c.text;
  }
}

// The refusal depends on the kind held as well as on the number. An integer out of range is an
// "invalid value" (256 is one past the u8 limit of 255), whereas 1.0 is an "invalid type" for u64
// although it is whole. Text that spells a boolean is not converted.
TEST(RecordReaderTest, ScalarReadersKeepIntegerKinds) {
  // Generic because the readers return results with different value types; only success or the
  // message is compared.
  auto message = [](auto result) { return result.has_value() ? std::string("(ok)") : result.error().message(); };
  EXPECT_EQ(message(read_u64(JsonContent::signed_integer(-1))), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(message(read_u64(JsonContent::floating(1.0))), "invalid type: floating point `1.0`, expected u64");
  EXPECT_EQ(message(read_u8(JsonContent::unsigned_integer(256))), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(message(read_u32(JsonContent::unsigned_integer(UINT32_MAX))), "(ok)");
  EXPECT_EQ(message(read_i64(JsonContent::unsigned_integer(UINT64_MAX))),
            "invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(message(read_bool(JsonContent::string("true"))), "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(message(read_string(JsonContent::null())), "invalid type: null, expected a string");
}

// A variant is a bare name or a map with exactly one key, and the result is the name's position in
// `kNames`, so "updated" gives 1. An empty map as the payload counts as unit in buffered content
// but not in a value tree. Names match by exact case, and a number is not taken as a position.
TEST(RecordReaderTest, UnitVariantForms) {
  constexpr std::string_view kNames[] = {"created", "updated", "deleted"};
  struct Case {
    const char* text;
    ContentSource source;
    const char* result;
  } cases[] = {
      {R"("updated")", ContentSource::buffered, "1"},
      {R"({"deleted":null})", ContentSource::value_tree, "2"},
      {R"({"deleted":{}})", ContentSource::buffered, "2"},
      {R"({"deleted":{}})", ContentSource::value_tree, "invalid type: map, expected unit"},
      {R"({"deleted":1})", ContentSource::buffered, "invalid type: integer `1`, expected unit"},
      {R"({})", ContentSource::buffered, "invalid value: map, expected map with a single key"},
      {R"({"a":null,"b":null})", ContentSource::buffered, "invalid value: map, expected map with a single key"},
      {R"(2)", ContentSource::buffered, "invalid type: integer `2`, expected string or map"},
      {R"("Created")", ContentSource::buffered, "unknown variant `Created`, expected one of `created`, `updated`, `deleted`"},
  };
  for (const auto& c : cases) {
    ASSERT_OK_AND_ASSIGN(auto content, parse_content(c.text));
    auto index = read_unit_variant(content, kNames, c.source);
    EXPECT_EQ(index.has_value() ? std::to_string(*index) : index.error().message(), c.result) << c.text;
  }
}

// The text-order readers: every value is judged when its key or place is
// met; `key` and `note` must be strings here.
std::string read_error(std::string_view text, bool command, size_t min_elements = 2) {
  // `min_elements` reaches the record reader alone; the command reader takes no such argument, so
  // passing it together with `command` has no effect.
  auto content = parse_content(text);
  if (!content) return "parse: " + content.error().message();
  // Trace of the callbacks in call order: the field's number, then `+` for a value or `-` for
  // none. `{"value":1,"key":"k"}` gives `1+0+2-`: text order first, then the absent optional field
  // at the end.
  std::string seen;
  auto read = [&](size_t field, const JsonContent* value) -> Result<void, JsonReadError> {
    seen += std::to_string(field) + (value == nullptr ? "-" : "+");
    // Field 1 is exempt from the string check so that the cases can give `value` a number or null.
    // The pointer is tested first because an absent field arrives as a null pointer.
    if (value != nullptr && field != 1) MORVEX_TRY(read_string(*value));
    return {};
  };
  auto done = command ? read_command_fields(*content, kFields, "KvPut", read)
                      : read_record_fields(*content, kFields, "Pair", ContentSource::buffered,
                                           RepeatedFields::refused, min_elements, read);
  return done.has_value() ? "(ok " + seen + ")" : done.error().message();
}

// A null in a required field is passed on as a value, hence `1+` for `"value":null` in a record. A
// null in `note` still counts as having met the field, so a later `comment` is a duplicate.
TEST(RecordReaderTest, TextOrderReadersJudgeEachValueWhenItIsMet) {
  struct Case {
    const char* text;
    bool command;
    const char* message;
  } cases[] = {
      // Commands: a bad value before a later unknown key and before a missing field.
      {R"({"key":1,"bogus":2})", true, "invalid type: integer `1`, expected a string"},
      {R"({"bogus":2,"key":1})", true, "unknown field `bogus`, expected one of `key`, `value`, `note`, `comment`"},
      {R"({"key":1})", true, "invalid type: integer `1`, expected a string"},
      {R"({"value":1,"key":"k"})", true, "(ok 1+0+2-)"},
      {R"({"note":null,"key":"k","value":1,"comment":"c"})", true, "duplicate field `note`"},
      {R"([1])", true, "invalid type: integer `1`, expected a string"},
      {R"(["k"])", true, "invalid length 1, expected struct variant Command::KvPut with 3 elements"},
      {R"(["k",1,"n",4])", true, "invalid length 4, expected 3 elements in sequence"},
      {R"(["k",1])", true, "(ok 0+1+2-)"},
      // Records: unknown keys skipped, a repeat refused, places required up to min_elements.
      {R"({"x":[1],"value":null,"key":"k"})", false, "(ok 1+0+2-)"},
      {R"({"key":"k","key":"l","value":1})", false, "duplicate field `key`"},
      {R"({"key":5})", false, "invalid type: integer `5`, expected a string"},
      {R"({"key":"k"})", false, "missing field `value`"},
      {R"(["k"])", false, "invalid length 1, expected struct Pair with 3 elements"},
      {R"(["k",1,"n",4])", false, "invalid length 4, expected 3 elements in sequence"},
      {"7", false, "invalid type: integer `7`, expected struct Pair"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.text, c.command), c.message) << c.text;
  // With the minimum lowered to 1, the array may end before `value`, and the callback then gets a
  // null pointer for a field marked required. A callback used with a low minimum must be ready for
  // that.
  EXPECT_EQ(read_error(R"(["k"])", false, 1), "(ok 0+1-2-)");
}

// A long array read by a builder that packs it: every reader answers as it
// does for the same text read plainly, value or refusal alike.
TEST(RecordReaderTest, ReadersAnswerAlikeWhetherALongArrayIsPacked) {
  // Writes `count` numbers: 0 to 6 over and over, then `last`, which decides whether the whole
  // array is acceptable. Comparing `i + 1` with `count` avoids the wrap of `count - 1` at zero,
  // though `last` is written even then.
  const auto numbers = [](size_t count, std::string_view last) {
    std::string text = "[";
    for (size_t i = 0; i + 1 < count; ++i) text += std::to_string(i % 7) + ",";
    return text + std::string(last) + "]";
  };
  // `std::to_string` promotes a uint8_t to int, so u8 items print as numbers and not as
  // characters.
  const auto listed = [](const auto& read) -> std::string {
    if (!read) return read.error().message();
    std::string out = "(ok";
    for (const auto& item : *read) out += " " + std::to_string(item);
    return out + ")";
  };
  using Reader = std::function<std::string(const JsonContent&)>;
  const Reader u64_list = [&](const JsonContent& v) { return listed(ListKind<ScalarKind<uint64_t>>::read(v, ContentSource::buffered)); };
  const Reader u8_list = [&](const JsonContent& v) { return listed(ListKind<ScalarKind<uint8_t>>::read(v, ContentSource::buffered)); };
  const Reader f64_list = [&](const JsonContent& v) { return listed(ListKind<ScalarKind<double>>::read(v, ContentSource::buffered)); };
  const Reader strings = [](const JsonContent& v) {
    auto read = read_string_sequence(v);
    return read ? "(ok " + std::to_string(read->size()) + ")" : read.error().message();
  };
  // 300 elements meet three declared fields, so what is compared here and for `command` is the
  // refusal of a surplus.
  const Reader bound = [](const JsonContent& v) {
    auto read = bind_record_fields(v, kFields, "Pair", ContentSource::buffered);
    return read ? std::string("(ok)") : read.error().message();
  };
  const Reader command = [](const JsonContent& v) {
    auto read = bind_command_fields(v, kFields, "KvPut");
    return read ? std::string("(ok)") : read.error().message();
  };
  // The trace is put before the refusal too, so both forms must also make the same calls before
  // they stop. Here field 1 must be a string: elements 0 and 1 are met, the second is refused, and
  // the trace reads `0+1+`.
  const Reader as_met = [](const JsonContent& v) {
    std::string seen;
    auto read = read_record_fields(v, kFields, "Pair", ContentSource::buffered, RepeatedFields::refused, 2,
                                   [&](size_t field, const JsonContent* value) -> Result<void, JsonReadError> {
                                     seen += std::to_string(field) + (value == nullptr ? "-" : "+");
                                     if (value != nullptr && field == 1) MORVEX_TRY(read_string(*value));
                                     return {};
                                   });
    return read ? "(ok " + seen + ")" : seen + " " + read.error().message();
  };
  // Takes the first element without testing for an empty array, so it needs a text with at least
  // one.
  const Reader tag = [](const JsonContent& v) {
    static constexpr std::string_view kNames[] = {"a", "b"};
    auto read = read_variant_tag(*items_of(v).begin(), ContentSource::buffered, kNames);
    return read ? "(ok " + std::to_string(*read) + ")" : read.error().message();
  };
  // The suffix tells a held value that is still a run from one that is not, even where their texts
  // are equal.
  const Reader held = [](const JsonContent& v) {
    auto read = ContentKind::read(v, ContentSource::buffered);
    return read ? to_compact_text(*read) + (read->run == nullptr ? "" : " (a run)") : read.error().message();
  };
  // The last element sits at a boundary of the reader's type: 255 and 256 for u8, a negative or a
  // fraction for u64, an exponent or a boolean for double. A fault there shows up only after 299
  // good elements.
  struct Case {
    std::string text;
    const Reader* reader;
  } cases[] = {
      {numbers(300, "6"), &u64_list},
      {numbers(300, "-6"), &u64_list},
      {numbers(300, "2.5"), &u64_list},
      {numbers(300, "255"), &u8_list},
      {numbers(300, "256"), &u8_list},
      {numbers(300, "1e3"), &f64_list},
      {numbers(300, "true"), &f64_list},
      {numbers(300, "1"), &strings},
      {numbers(300, "1"), &bound},
      {numbers(300, "1"), &command},
      {numbers(300, "1"), &as_met},
      {numbers(300, "1"), &tag},
      {numbers(300, "1"), &held},
  };
  for (const auto& c : cases) {
    auto plainly = parse_content(c.text);
    ASSERT_TRUE(plainly.has_value());
    ContentBuilder builder(RunPacking::packed);
    ASSERT_TRUE(quick_run_events(c.text, builder).has_value());
    const JsonContent packed = builder.take();
    // Without this check the test could pass while comparing two plain forms, should the builder
    // stop packing arrays of this length.
    ASSERT_NE(packed.run, nullptr);
    const std::string expected = (*c.reader)(*plainly);
    // Only the tail is printed, since that is where the texts differ. The subtraction needs a text
    // of at least 10 characters; a shorter one would wrap and make `substr` throw.
    EXPECT_EQ((*c.reader)(packed), expected) << c.text.substr(c.text.size() - 10);
  }
}

// Containers packed wherever they can be (a builder whose budget is
// exceeded at once): every reader, run on every case, answers as it does for
// the plain form, value or refusal alike, and a bound value is still there
// after the binder returns.
TEST(RecordReaderTest, ReadersAnswerAlikeWhetherAContainerIsPacked) {
  // Prints the bound values themselves, reading through the slots after the binder has returned.
  // `{"key":[1],"value":{"a":[2]}}` gives `(ok [1] {"a":[2]} -)`, the dash being the absent
  // `note`.
  const auto bound_text = [](const Result<BoundFields, JsonReadError>& read) -> std::string {
    if (!read) return read.error().message();
    std::string out = "(ok";
    for (const JsonContent* value : *read) out += " " + (value == nullptr ? std::string("-") : to_compact_text(*value));
    return out + ")";
  };
  using Reader = std::function<std::string(const JsonContent&)>;
  // Most readers are not meant for most of the cases below. That is intended: a refusal has to
  // match as exactly as a value, so the table needs no expected answers.
  const std::pair<std::string_view, Reader> readers[] = {
      {"bound", [&](const JsonContent& v) { return bound_text(bind_record_fields(v, kFields, "Pair", ContentSource::buffered)); }},
      {"bound, repeats refused",
       [&](const JsonContent& v) {
         return bound_text(bind_record_fields(v, kFields, "Pair", ContentSource::buffered, RepeatedFields::refused));
       }},
      {"command", [&](const JsonContent& v) { return bound_text(bind_command_fields(v, kFields, "KvPut")); }},
      {"as met",
       [](const JsonContent& v) {
         std::string seen;
         auto read = read_record_fields(v, kFields, "Pair", ContentSource::buffered, RepeatedFields::refused, 2,
                                        [&](size_t field, const JsonContent* value) -> Result<void, JsonReadError> {
                                          // The value's text goes into the trace and the callback
                                          // accepts everything, so a refusal comes from the reader
                                          // itself, with the calls made before it kept in front.
                                          seen += std::to_string(field) + (value == nullptr ? "-" : to_compact_text(*value));
                                          return {};
                                        });
         return read ? "(ok " + seen + ")" : seen + " " + read.error().message();
       }},
      {"command as met",
       [](const JsonContent& v) {
         std::string seen;
         auto read = read_command_fields(v, kFields, "KvPut", [&](size_t field, const JsonContent* value) -> Result<void, JsonReadError> {
           seen += std::to_string(field) + (value == nullptr ? "-" : to_compact_text(*value));
           return {};
         });
         return read ? "(ok " + seen + ")" : seen + " " + read.error().message();
       }},
      {"keyed map",
       [](const JsonContent& v) {
         auto read = KeyedMapKind<ListKind<ScalarKind<uint64_t>>>::read(v, ContentSource::buffered);
         if (!read) return read.error().message();
         std::string out = "(ok";
         for (const auto& [key, list] : *read) out += " " + key + ":" + std::to_string(list.size());
         return out + ")";
       }},
      {"lists of lists",
       [](const JsonContent& v) {
         // `[[1,2],[3,256],[4]]` puts a number too large for u8 inside the second list, and `[-4]`
         // a negative in the last, so a refusal has to come through from an inner list.
         auto read = ListKind<ListKind<ScalarKind<uint8_t>>>::read(v, ContentSource::buffered);
         return read ? "(ok " + std::to_string(read->size()) + ")" : read.error().message();
       }},
      {"unit",
       [](const JsonContent& v) {
         static constexpr std::string_view kNames[] = {"a", "b"};
         auto read = read_unit_variant(v, kNames, ContentSource::buffered);
         return read ? "(ok " + std::to_string(*read) + ")" : read.error().message();
       }},
      {"strings",
       [](const JsonContent& v) {
         auto read = read_string_sequence(v);
         return read ? "(ok " + std::to_string(read->size()) + ")" : read.error().message();
       }},
      {"held", [](const JsonContent& v) {
         auto read = ContentKind::read(v, ContentSource::buffered);
         return read ? to_compact_text(*read) : read.error().message();
       }},
  };
  // Left without its closing brace so that the case list can finish it in two ways: with `key` and
  // `value` after 300 unknown members, or closed at once, which leaves both required fields
  // missing.
  std::string many_members = "{";
  for (int i = 0; i < 300; ++i) many_members += (i ? ",\"x" : "\"x") + std::to_string(i) + "\":[1,2]";
  const std::string cases[] = {
      R"({"key":[1],"value":{"a":[2]}})",
      R"({"value":[[3]],"note":null,"key":"k"})",
      R"({"key":[1],"value":[2],"comment":[3]})",
      R"({"key":[1],"zzz":[[1],[2]],"value":[2]})",
      R"({"key":[1],"key":[4],"value":[2]})",
      R"({"key":[1]})",
      R"([[1],{"a":[2]},[3]])",
      R"([[1],[2],[3],[4]])",
      R"([[1]])",
      R"({"a":null})",
      R"({"b":{}})",
      R"({"a":[1]})",
      R"({"a":{},"b":null})",
      R"(["s","t",["u"]])",
      R"([[1,2],[3,256],[4]])",
      R"([[1,2],[3],[-4]])",
      many_members + R"(,"key":[9],"value":[8]})",
      many_members + "}",
  };
  for (const std::string& text : cases) {
    auto plainly = parse_content(text);
    ASSERT_TRUE(plainly.has_value()) << text;
    // Declared before the builder, which is given its address, so that it is destroyed after the
    // builder.
    PlainBudget tight(0);
    ContentBuilder builder(RunPacking::packed, &tight);
    ASSERT_TRUE(quick_run_events(text, builder).has_value()) << text;
    const JsonContent packed = builder.take();
    // Guards the comparison below: if the builder gave a plain form, the readers would agree
    // without a packed container having been read.
    ASSERT_NE(packed.run, nullptr) << text;
    for (const auto& [name, reader] : readers)
      EXPECT_EQ(reader(packed), reader(*plainly)) << name << " " << text.substr(0, 60);
  }
}

}  // namespace
}  // namespace morvex::core::json
