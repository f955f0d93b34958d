#include "core/json/record_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_parser.h"

namespace morvex::core::json {
namespace record_codec_test {

enum class Shade : uint8_t { light, dark };
constexpr std::array<std::string_view, 2> kShadeNames{"light", "dark"};

struct Leaf {
  uint64_t id = 0;
  std::optional<std::string> label;

  static Result<Leaf, JsonReadError> deserialize(const JsonContent& value, ContentSource source);
  void serialize(JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  // The members alone, for a parent that holds a leaf flattened.
  template <class W>
  void write_members(W& writer) const;
  friend bool operator==(const Leaf&, const Leaf&) = default;
};

// Every field rule once: required text and number, an optional written as
// null, an optional left out when none (which an array may also end before),
// an enumeration by name, a defaulted number, a nested record and a list of them.
struct Sample {
  std::string name;
  uint64_t count = 0;
  std::optional<uint64_t> limit;
  std::optional<std::string> note;
  Shade shade = Shade::light;
  uint32_t weight = 5;
  std::optional<Leaf> leaf;
  std::vector<Leaf> leaves;
  friend bool operator==(const Sample&, const Sample&) = default;
};

struct Pair {
  std::string key;
  int64_t value = 0;
  friend bool operator==(const Pair&, const Pair&) = default;
};

constexpr auto kLeaf = describe<Leaf>("Leaf", field("id", &Leaf::id), field("label", &Leaf::label));

Result<Leaf, JsonReadError> Leaf::deserialize(const JsonContent& value, ContentSource source) {
  return read_record<kLeaf>(value, source);
}
void Leaf::serialize(JsonWriter& writer) const { write_record<kLeaf>(writer, *this); }
nlohmann::json Leaf::to_value_tree() const { return record_tree<kLeaf>(*this); }
template <class W>
void Leaf::write_members(W& writer) const {
  write_fields<kLeaf>(writer, *this);
}

constexpr auto kSample = describe<Sample>(
    "Sample", field("name", &Sample::name), field("count", &Sample::count, no_rule, "total"),
    field("limit", &Sample::limit), field("note", &Sample::note, left_out | may_end_array),
    field<UnitVariantKind<Shade, kShadeNames>>("shade", &Sample::shade), field("weight", &Sample::weight, defaulted),
    field("leaf", &Sample::leaf), field("leaves", &Sample::leaves));

// The same fields read as met, and refusing a repeated key.
constexpr auto kSampleAsMet = kSample.read(ReadOrder::as_met).repeats(RepeatedFields::refused);

constexpr auto kPair = describe<Pair>("Pair", field("key", &Pair::key), field("value", &Pair::value));

std::string text_of_sample(const Sample& sample) {
  std::string out;
  JsonWriter writer(out);
  write_record<kSample>(writer, sample);
  return out;
}

// Reads `text` as buffered content or through its value tree (keys sorted,
// one per key), giving the record's text again or the refusal.
template <const auto& D>
std::string reading(std::string_view text, ContentSource source) {
  auto content = parse_content(text);
  if (!content) return "parse: " + content.error().message();
  auto read = source == ContentSource::buffered ? read_record<D>(*content, source)
                                                : read_record_tree<D>(to_value_tree(*content));
  if (!read) return read.error().message();
  std::string out;
  JsonWriter writer(out);
  write_record<D>(writer, *read);
  return "ok " + out;
}

TEST(DescribedRecordWriters, TextInDeclarationOrderTreeInKeyOrder) {
  Sample full{"a", 2, 3, "n", Shade::dark, 7, Leaf{1, "x"}, {Leaf{2, std::nullopt}}};
  EXPECT_EQ(text_of_sample(full),
            R"({"name":"a","count":2,"limit":3,"note":"n","shade":"dark","weight":7,"leaf":{"id":1,"label":"x"},)"
            R"("leaves":[{"id":2,"label":null}]})");
  EXPECT_EQ(record_tree<kSample>(full).dump(),
            R"({"count":2,"leaf":{"id":1,"label":"x"},"leaves":[{"id":2,"label":null}],"limit":3,"name":"a",)"
            R"("note":"n","shade":"dark","weight":7})");
  // None is null, or no key at all for a field written that way.
  const Sample empty{};
  EXPECT_EQ(text_of_sample(empty),
            R"({"name":"","count":0,"limit":null,"shade":"light","weight":5,"leaf":null,"leaves":[]})");
  EXPECT_EQ(record_tree<kSample>(empty).dump(),
            R"({"count":0,"leaf":null,"leaves":[],"limit":null,"name":"","shade":"light","weight":5})");
}

TEST(DescribedRecordReaders, EveryFieldRuleInBothFormsWithItsMessage) {
  constexpr const char* kMin = R"("name":"a","count":1,"shade":"light","leaves":[])";
  const std::string min_text = R"({"name":"a","count":1,"limit":null,"shade":"light","weight":5,"leaf":null,"leaves":[]})";
  struct Case {
    std::string text;
    std::string buffered;
    std::string value_tree;  // empty: as buffered
  } cases[] = {
      // Object form: optional and defaulted fields may be left out or null,
      // unknown keys are skipped, the alias stands for its field.
      {std::string("{") + kMin + "}", "ok " + min_text, ""},
      {std::string(R"({"x":[1],"limit":null,"note":null,"leaf":null,)") + kMin + "}", "ok " + min_text, ""},
      {R"({"name":"a","total":1,"shade":"light","leaves":[]})", "ok " + min_text, ""},
      {std::string("{") + kMin + R"(,"weight":null})", "ok " + min_text, ""},
      // A repeated key keeps the later value.
      {std::string("{") + kMin + R"(,"count":9})",
       R"(ok {"name":"a","count":9,"limit":null,"shade":"light","weight":5,"leaf":null,"leaves":[]})", ""},
      {R"({"count":1,"shade":"light","leaves":[]})", "missing field `name`", ""},
      {R"({"name":"a","count":1,"shade":"light"})", "missing field `leaves`", ""},
      {R"(7)", "invalid type: integer `7`, expected struct Sample", ""},
      {std::string(R"({"name":"a","count":-1,"shade":"light","leaves":[]})"),
       "invalid value: integer `-1`, expected u64", ""},
      {std::string(R"({"name":"a","count":1,"shade":"grey","leaves":[]})"),
       "unknown variant `grey`, expected `light` or `dark`", ""},
      {std::string(R"({"name":"a","count":1,"shade":{"dark":{}},"leaves":[]})"),
       R"(ok {"name":"a","count":1,"limit":null,"shade":"dark","weight":5,"leaf":null,"leaves":[]})",
       "invalid type: map, expected unit"},
      {std::string("{") + kMin + R"(,"leaf":{"label":"x"}})", "missing field `id`", ""},
      {std::string(R"({"name":"a","count":1,"shade":"light","leaves":{}})"), "invalid type: map, expected a sequence",
       ""},
      {std::string(R"({"name":"a","count":1,"shade":"light","leaves":[[1]]})"),
       "invalid length 1, expected struct Leaf with 2 elements", ""},
      {std::string(R"({"name":null,"count":1,"shade":"light","leaves":[]})"), "invalid type: null, expected a string",
       ""},
      // Array form: every place is there (null for none), but the array may
      // end before `note` or go on past it, when the next place is the one missing.
      {R"(["a",1,null,"n","dark",5,[1,"x"],[[2,null]]])",
       R"(ok {"name":"a","count":1,"limit":null,"note":"n","shade":"dark","weight":5,"leaf":{"id":1,"label":"x"},)"
       R"("leaves":[{"id":2,"label":null}]})",
       ""},
      {R"(["a",1,null])", "invalid length 4, expected struct Sample with 8 elements", ""},
      {R"(["a",1])", "invalid length 2, expected struct Sample with 8 elements", ""},
      {R"(["a",1,null,null,"light",5,null,[],0])", "invalid length 9, expected 8 elements in sequence",
       "invalid length 9, expected fewer elements in array"},
      // Bound first: the missing field wins over a badly typed value met before it.
      {R"({"name":7,"count":1,"shade":"light"})", "missing field `leaves`", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reading<kSample>(c.text, ContentSource::buffered), c.buffered) << c.text;
    EXPECT_EQ(reading<kSample>(c.text, ContentSource::value_tree), c.value_tree.empty() ? c.buffered : c.value_tree)
        << c.text;
  }
}

TEST(DescribedRecordReaders, ReadAsMetJudgesValuesWhereTheTextHasThem) {
  struct Case {
    const char* text;
    const char* buffered;
    const char* value_tree;  // nullptr: as buffered
  } cases[] = {
      {R"({"name":7,"count":1,"shade":"light"})", "invalid type: integer `7`, expected a string", nullptr},
      {R"({"name":"a","count":1,"shade":"light","leaves":[],"count":2})", "duplicate field `count`",
       R"(ok {"name":"a","count":2,"limit":null,"shade":"light","weight":5,"leaf":null,"leaves":[]})"},
      {R"({"name":"a","count":1,"shade":"light"})", "missing field `leaves`", nullptr},
      // A surplus element is refused only after the declared ones are read.
      {R"(["a",1,null,null,"light",5,null,7,0])", "invalid type: integer `7`, expected a sequence", nullptr},
      {R"(["a",1,null,null,"light",5,null,[],0])", "invalid length 9, expected 8 elements in sequence",
       "invalid length 9, expected fewer elements in array"},
      {R"(["a",1,null])", "invalid length 4, expected struct Sample with 8 elements", nullptr},
      {R"(["a",1,null,"n","dark",null,null,[]])",
       R"(ok {"name":"a","count":1,"limit":null,"note":"n","shade":"dark","weight":5,"leaf":null,"leaves":[]})",
       nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reading<kSampleAsMet>(c.text, ContentSource::buffered), c.buffered) << c.text;
    EXPECT_EQ(reading<kSampleAsMet>(c.text, ContentSource::value_tree),
              c.value_tree != nullptr ? c.value_tree : c.buffered)
        << c.text;
  }
  EXPECT_EQ(reading<kPair>(R"({"key":"k","value":-3})", ContentSource::buffered), R"(ok {"key":"k","value":-3})");
  EXPECT_EQ(reading<kPair>(R"(["k",1.5])", ContentSource::value_tree), "invalid type: floating point `1.5`, expected i64");
}

// A command body: an optional scope, a required key and a flag written only
// when set, read bound or as met under the command rules.
struct Body {
  std::optional<std::string> branch;
  std::string key;
  bool force = false;
  friend bool operator==(const Body&, const Body&) = default;
};

constexpr auto kBody = bound_body(
    describe<Body>("variant Command::Body", field("branch", &Body::branch, optional_member), field("key", &Body::key),
                   field<FlagKind>("force", &Body::force, defaulted | null_is_value | left_out | may_end_array)));
constexpr auto kBodyAsMet = as_met_body(kBody);

template <const auto& D>
std::string body_reading(std::string_view text) {
  auto content = parse_content(text);
  if (!content) return "parse: " + content.error().message();
  auto read = read_record<D>(*content, ContentSource::buffered);
  if (!read) return read.error().message();
  std::string out;
  JsonWriter writer(out);
  write_tagged_record<D>(writer, "body", *read);
  return "ok " + out;
}

TEST(DescribedRecordReaders, CommandBodiesRefuseWhatTheyDoNotDeclare) {
  struct Case {
    const char* text;
    const char* bound;
    const char* as_met;  // nullptr: as bound
  } cases[] = {
      {R"({"key":5,"bogus":1})", "unknown field `bogus`, expected one of `branch`, `key`, `force`",
       "invalid type: integer `5`, expected a string"},
      {R"({"key":"k","key":"j"})", "duplicate field `key`", nullptr},
      {R"({"branch":null})", "missing field `key`", nullptr},
      {R"({"key":"k","force":null})", "invalid type: null, expected a boolean", nullptr},
      {R"([null])", "invalid length 1, expected struct variant Command::Body with 3 elements", nullptr},
      {R"([5,"k",true,1])", "invalid length 4, expected 3 elements in sequence",
       "invalid type: integer `5`, expected a string"},
      {R"({"key":"k","branch":null})", R"(ok {"type":"body","key":"k"})", nullptr},
      {R"({"force":true,"key":"k","branch":"b"})", R"(ok {"type":"body","branch":"b","key":"k","force":true})",
       nullptr},
      {R"(["b","k"])", R"(ok {"type":"body","branch":"b","key":"k"})", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body_reading<kBody>(c.text), c.bound) << c.text;
    EXPECT_EQ(body_reading<kBodyAsMet>(c.text), c.as_met != nullptr ? c.as_met : c.bound) << c.text;
  }
}

struct Triple {
  std::string a;
  std::string b;
  std::string c;
  friend bool operator==(const Triple&, const Triple&) = default;
};

constexpr auto kTriple =
    describe<Triple>("Triple", field("a", &Triple::a), field("b", &Triple::b), field("c", &Triple::c));
constexpr auto kTripleAsMet = kTriple.read(ReadOrder::as_met);
constexpr auto kTripleLengthFirst = kTripleAsMet.short_array(ShortArrays::refused_first);
constexpr auto kTripleValuesFirst = kTriple.long_array(LongArrays::values_first);

// Which of a bad element and a bad length an array reports.
TEST(DescribedRecordReaders, ArrayLengthRulesOrderLengthAgainstValues) {
  using Reader = std::string (*)(std::string_view, ContentSource);
  struct Case {
    Reader read;
    const char* text;
    ContentSource source;
    const char* expected;
  } cases[] = {
      {&reading<kTripleAsMet>, R"(["x",5])", ContentSource::buffered, "invalid type: integer `5`, expected a string"},
      {&reading<kTripleLengthFirst>, R"(["x",5])", ContentSource::buffered,
       "invalid length 2, expected struct Triple with 3 elements"},
      {&reading<kTriple>, R"(["x",5,"z","w"])", ContentSource::value_tree,
       "invalid length 4, expected fewer elements in array"},
      {&reading<kTripleValuesFirst>, R"(["x",5,"z","w"])", ContentSource::value_tree,
       "invalid type: integer `5`, expected a string"},
      {&reading<kTripleValuesFirst>, R"(["x","y","z","w"])", ContentSource::buffered,
       "invalid length 4, expected 3 elements in sequence"},
      {&reading<kTripleValuesFirst>, R"(["x"])", ContentSource::buffered,
       "invalid length 1, expected struct Triple with 3 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text, c.source), c.expected) << c.text;
}

// A nested record written flat into its parent: the leaf's members, then the
// parent's own count. The count is read as met (a repeat refused) and a
// missing count is reported before the leaf's members are looked at; the
// leaf reads what is left over, skipping what it does not know.
struct CountedFlat {
  Leaf leaf;
  uint64_t count = 0;
  friend bool operator==(const CountedFlat&, const CountedFlat&) = default;
};

constexpr auto kCountedFlat =
    describe<CountedFlat>("CountedFlat", field<FlattenedKind<Leaf>>("leaf", &CountedFlat::leaf),
                          field("count", &CountedFlat::count))
        .read(ReadOrder::as_met)
        .repeats(RepeatedFields::refused);

TEST(DescribedRecordFlattening, MembersStandInTheParentAndTheRestIsTheNestedRecords) {
  CountedFlat record;
  record.leaf.id = 4;
  record.leaf.label = "x";
  record.count = 9;
  std::string text;
  JsonWriter writer(text);
  write_record<kCountedFlat>(writer, record);
  EXPECT_EQ(text, R"({"id":4,"label":"x","count":9})");
  EXPECT_EQ(record_tree<kCountedFlat>(record).dump(), R"({"count":9,"id":4,"label":"x"})");
  EXPECT_EQ(round_trip_record<kCountedFlat>(), "");
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"count":9,"id":4,"other":1})", R"(ok {"id":4,"label":null,"count":9})"},
      {R"({"id":"no","count":9})", "invalid type: string \"no\", expected u64"},
      {R"({"id":"no"})", "missing field `count`"},
      {R"({"count":"no","id":4})", "invalid type: string \"no\", expected u64"},
      {R"({"count":1,"count":2,"id":4})", "duplicate field `count`"},
      {R"({"count":1})", "missing field `id`"},
      {R"([4,"x",9])", "invalid type: sequence, expected struct CountedFlat"},
  };
  for (const auto& c : cases) EXPECT_EQ(reading<kCountedFlat>(c.text, ContentSource::buffered), c.expected) << c.text;
}

// Every described record this program holds: written both ways, read back
// from each, equal, for samples with and without their optional fields.
TEST(DescribedRecordRegistry, EveryRegisteredRecordRoundTrips) {
  EXPECT_EQ(round_trip_record<kSample>(), "");
  bool found = false;
  for (const DescribedRecordEntry& entry : registered_records()) {
    found = found || entry.name == "Sample";
    EXPECT_EQ(entry.round_trip(), "") << entry.name;
  }
  EXPECT_TRUE(found);
}

}  // namespace record_codec_test
}  // namespace morvex::core::json
