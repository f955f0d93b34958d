// The vector input records read from buffered content with their exact
// messages, and written back to text that reads to the same record.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "executor/types/vector_input/batch_vector_entry.h"
#include "executor/types/vector_input/vector_distance_metric.h"
#include "executor/types/vector_input/vector_metadata_filter.h"
#include "executor/types/vector_input/vector_scalar.h"
#include "fixtures/codec_fuzz.h"

namespace morvex::executor::types::vector_input {
namespace {

namespace cj = core::json;

// Rows in the refusal tables must still be valid JSON, because text that fails to parse fails the
// test here, before the record reader under test has had a real input.
cj::JsonContent vector_input_content(std::string_view text) {
  auto content = cj::parse_content(text);
  EXPECT_TRUE(content.has_value()) << text;
  return content ? *content : cj::JsonContent{};
}

// The message a reader refuses `text` with ("" when it reads).
template <class Read>
std::string vector_input_refusal(Read read, std::string_view text) {
  // The reader is passed in as a callable, so one helper serves each record type as long as its
  // result tests as a bool and offers error().message().
  auto record = read(vector_input_content(text));
  // An accepted input gives an empty string. Since the messages in the tables are not empty, a row
  // that is wrongly accepted fails its comparison instead of passing unseen.
  return record ? std::string() : record.error().message();
}

// Works for record types with a serialize member. The writer is built over the local string and
// puts its output there, so the string is complete once serialize returns.
template <class Record>
std::string vector_input_text(const Record& record) {
  std::string out;
  cj::JsonWriter writer(out);
  record.serialize(writer);
  return out;
}

struct VectorInputRefusal {
  const char* text;
  const char* message;
};

TEST(VectorInputRecords, MetricReadsItsNamesInStringAndSingleKeyForms) {
  using M = VectorDistanceMetric;
  // A metric name may be a plain string or the only member of an object. In the object form the
  // member's value must be empty, spelled as null or as {}.
  const std::pair<const char*, M> good[] = {
      {R"("cosine")", M::cosine},         {R"("euclidean")", M::euclidean},  {R"("dot_product")", M::dot_product},
      {R"({"euclidean":null})", M::euclidean}, {R"({"euclidean":{}})", M::euclidean},
  };
  for (const auto& [text, metric] : good) {
    auto read = read_vector_distance_metric(vector_input_content(text));
    // The assertion has to end the test on failure, because the next line dereferences the result.
    // The error text is only evaluated when the assertion fails, so asking for error() on a good
    // result does not happen.
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
    EXPECT_EQ(*read, metric) << text;
  }
  // A value tree holds no empty-object unit.
  auto tree = read_vector_distance_metric(vector_input_content(R"({"euclidean":{}})"), cj::ContentSource::value_tree);
  // The same content read in the loop above with the default source is refused once it is said to
  // come from a value tree. Only null counts as the empty value there, which the last check of
  // this group confirms.
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error().message(), "invalid type: map, expected unit");
  EXPECT_TRUE(read_vector_distance_metric(vector_input_content(R"({"euclidean":null})"), cj::ContentSource::value_tree));

  // Names match case exactly, so "Cosine" is unknown. An object with no member and one with two
  // get the same message, and the count is complained of even when both names are valid.
  const VectorInputRefusal bad[] = {
      {R"("Cosine")", "unknown variant `Cosine`, expected one of `cosine`, `euclidean`, `dot_product`"},
      {R"({"manhattan":null})", "unknown variant `manhattan`, expected one of `cosine`, `euclidean`, `dot_product`"},
      {R"({"euclidean":1})", "invalid type: integer `1`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"cosine":null,"euclidean":null})", "invalid value: map, expected map with a single key"},
      {R"(2)", "invalid type: integer `2`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
      {R"(["cosine"])", "invalid type: sequence, expected string or map"},
  };
  // The metric reader is called above with one argument and with two, so its bare name cannot
  // serve as a one-argument callable. The lambda settles on the single-argument call, which uses
  // the default source.
  for (const auto& c : bad)
    EXPECT_EQ(vector_input_refusal([](const auto& v) { return read_vector_distance_metric(v); }, c.text), c.message)
        << c.text;

  // The metric is written by a free function that takes the writer, not by a serialize member, so
  // vector_input_text is not used and the writer is set up by hand.
  std::string out;
  cj::JsonWriter writer(out);
  write_vector_distance_metric(writer, M::dot_product);
  EXPECT_EQ(out, R"("dot_product")");
}

TEST(VectorInputRecords, ScalarsReadInEveryFormAndWriteTagFirst) {
  // The value may come before the type, so it has to be kept until the type says how to read it.
  // Unknown members are skipped wherever they stand. The array form is type then value, and the
  // type may be a name or an index: in [2,2] the first 2 selects number and the second is its
  // value, giving 2.0.
  const std::pair<const char*, VectorScalar> good[] = {
      {R"({"type":"null"})", VectorScalar::null()},
      {R"({"value":null,"type":"null"})", VectorScalar::null()},
      {R"({"type":"number","value":3})", VectorScalar::number(3.0)},
      {R"({"type":"number","value":-2})", VectorScalar::number(-2.0)},
      {R"({"value":2.5,"type":"number"})", VectorScalar::number(2.5)},
      {R"({"type":"bool","value":true,"note":1})", VectorScalar::boolean(true)},
      {R"({"note":[1,{"type":5}],"type":"bool","value":false})", VectorScalar::boolean(false)},
      {R"({"type":{"string":null},"value":"a"})", VectorScalar::string("a")},
      {R"({"type":{"string":{}},"value":""})", VectorScalar::string("")},
      {R"(["number",2])", VectorScalar::number(2.0)},
      {R"([2,2])", VectorScalar::number(2.0)},
      {R"([0,null])", VectorScalar::null()},
      {R"(["string","red"])", VectorScalar::string("red")},
  };
  for (const auto& [text, scalar] : good) {
    auto read = read_vector_scalar(vector_input_content(text));
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
    EXPECT_EQ(*read, scalar) << text;
    // Writes the scalar just read and reads that text again. Whatever form the row used, the
    // written form must lead back to an equal scalar.
    auto again = read_vector_scalar(vector_input_content(vector_input_text(*read)));
    ASSERT_TRUE(again.has_value()) << vector_input_text(*read);
    EXPECT_EQ(*again, scalar);
  }
  // The null scalar is written without a "value" member; the others always carry one, after the
  // type. These exact texts are needed because the round trip above would also pass with another
  // member order.
  EXPECT_EQ(vector_input_text(VectorScalar::null()), R"({"type":"null"})");
  EXPECT_EQ(vector_input_text(VectorScalar::boolean(true)), R"({"type":"bool","value":true})");
  EXPECT_EQ(vector_input_text(VectorScalar::number(2.5)), R"({"type":"number","value":2.5})");
  EXPECT_EQ(vector_input_text(VectorScalar::string("red")), R"({"type":"string","value":"red"})");

  // The two forms name the type differently. An object takes a name or a single-key object but not
  // an index, so {"type":2} is refused; an array takes a name or an index from 0 to 3 but not an
  // object. The array form also needs both elements: ["null"] is too short although
  // {"type":"null"} reads. Elements are read before extra ones are counted, so ["bool",1,1]
  // reports the bad value and not the length.
  const VectorInputRefusal bad[] = {
      {R"({"type":"number"})", "missing field `value`"},
      {R"({"value":3})", "missing field `type`"},
      {R"({})", "missing field `type`"},
      {R"({"note":1})", "missing field `type`"},
      {R"({"type":"number","value":true})", "invalid type: boolean `true`, expected f64"},
      {R"({"type":"null","value":0})", "invalid type: integer `0`, expected unit variant VectorScalar::Null"},
      {R"({"type":"bool","value":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"string","value":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"bool","type":"bool","value":true})", "duplicate field `type`"},
      {R"({"value":1,"value":2,"type":"number"})", "duplicate field `value`"},
      {R"({"type":"number","value":1,"value":2})", "duplicate field `value`"},
      {R"({"value":1,"type":"number","type":"number"})", "duplicate field `type`"},
      {R"({"type":2,"value":1})", "invalid type: integer `2`, expected string or map"},
      {R"({"type":"int","value":1})", "unknown variant `int`, expected one of `null`, `bool`, `number`, `string`"},
      {R"([4,1])", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"([-1,1])", "invalid type: integer `-1`, expected variant identifier"},
      {R"([1.0,1])", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"([{"number":null},1])", "invalid type: map, expected variant identifier"},
      {R"(["text",1])", "unknown variant `text`, expected one of `null`, `bool`, `number`, `string`"},
      {R"([])", "invalid length 0, expected adjacently tagged enum VectorScalar"},
      {R"(["null"])", "invalid length 1, expected adjacently tagged enum VectorScalar"},
      {R"(["null",null,1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["bool",1,1])", "invalid type: integer `1`, expected a boolean"},
      {R"(5)", "invalid type: integer `5`, expected adjacently tagged enum VectorScalar"},
      {R"(null)", "invalid type: null, expected adjacently tagged enum VectorScalar"},
  };
  // A mismatch here does not stop the loop, so one run reports each row whose message has changed.
  for (const auto& c : bad) EXPECT_EQ(vector_input_refusal(read_vector_scalar, c.text), c.message) << c.text;
}

TEST(VectorInputRecords, FiltersAndConditionsReadLenientlyButWhole) {
  VectorMetadataFilter filter;
  filter.conditions = {VectorFilterCondition{"color", VectorFilterOp::eq, VectorScalar::string("red")},
                       VectorFilterCondition{"n", VectorFilterOp::eq, VectorScalar::null()}};
  // Three spellings of one filter, built from five string literals: the first and last entries are
  // each two adjacent literals that the language joins. A comma added between such halves would
  // split one entry into two broken ones. The spellings mix object and array forms at different
  // depths, and the "conditions" member nested inside "note" does not count as a second
  // occurrence.
  const char* same[] = {
      R"({"conditions":[{"field":"color","op":"eq","value":{"type":"string","value":"red"}},)"
      R"({"op":{"eq":null},"value":{"type":"null"},"field":"n","extra":[1]}]})",
      R"([[["color","eq",["string","red"]],["n",{"eq":{}},[0,null]]]])",
      R"({"note":{"conditions":5},"conditions":[["color","eq",{"type":"string","value":"red"}],)"
      R"({"field":"n","op":"eq","value":{"type":"null"}}]})",
  };
  for (const char* text : same) {
    auto read = read_vector_metadata_filter(vector_input_content(text));
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
    EXPECT_EQ(*read, filter) << text;
  }
  // Writing always uses the object form with members in the order field, op, value, even where a
  // condition was read from an array or with its members shuffled.
  EXPECT_EQ(vector_input_text(filter),
            R"({"conditions":[{"field":"color","op":"eq","value":{"type":"string","value":"red"}},)"
            R"({"field":"n","op":"eq","value":{"type":"null"}}]})");
  auto again = read_vector_metadata_filter(vector_input_content(vector_input_text(filter)));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, filter);
  // A filter with no conditions reads fine at this level, though a delete by filter refuses it
  // when run. The array form needs two brackets: the outer is the filter and the inner its empty
  // list, while a lone [] is a filter with its list absent and is refused.
  for (const char* empty : {R"({"conditions":[]})", R"([[]])"}) {
    auto read = read_vector_metadata_filter(vector_input_content(empty));
    ASSERT_TRUE(read.has_value()) << empty;
    EXPECT_TRUE(read->conditions.empty());
  }

  // Members are read in the order they stand, so the first bad one decides the message: with op
  // "ne" and field 5, whichever comes first is reported. Absent members are only noticed at the
  // end, which is why a repeated "field" is reported although op and value are missing as well.
  // Among absent ones, field is named before op and op before value.
  const VectorInputRefusal bad[] = {
      {R"({})", "missing field `conditions`"},
      {R"([])", "invalid length 0, expected struct VectorMetadataFilter with 1 element"},
      {R"([[],[]])", "invalid length 2, expected 1 element in sequence"},
      {R"({"conditions":{}})", "invalid type: map, expected a sequence"},
      {R"({"conditions":null})", "invalid type: null, expected a sequence"},
      {R"({"conditions":[],"conditions":[]})", "duplicate field `conditions`"},
      {R"(null)", "invalid type: null, expected struct VectorMetadataFilter"},
      {R"("x")", "invalid type: string \"x\", expected struct VectorMetadataFilter"},
      // A condition's own messages pass through unchanged.
      {R"({"conditions":[{"field":"a","value":{"type":"null"}}]})", "missing field `op`"},
      {R"({"conditions":[{"op":"eq"}]})", "missing field `field`"},
      {R"({"conditions":[{"op":"eq","field":"a"}]})", "missing field `value`"},
      {R"({"conditions":[{"field":"a","field":"b"}]})", "duplicate field `field`"},
      {R"({"conditions":[{"op":"ne","field":5}]})", "unknown variant `ne`, expected `eq`"},
      {R"({"conditions":[{"field":5,"op":"ne"}]})", "invalid type: integer `5`, expected a string"},
      {R"({"conditions":[["color","eq"]]})", "invalid length 2, expected struct VectorFilterCondition with 3 elements"},
      {R"({"conditions":[[]]})", "invalid length 0, expected struct VectorFilterCondition with 3 elements"},
      {R"({"conditions":[["color",5]]})", "invalid type: integer `5`, expected string or map"},
      {R"({"conditions":[["c","eq",{"type":"null"},1]]})", "invalid length 4, expected 3 elements in sequence"},
      {R"({"conditions":[["c","eq",{"type":"null"}],true]})",
       "invalid type: boolean `true`, expected struct VectorFilterCondition"},
  };
  for (const auto& c : bad) EXPECT_EQ(vector_input_refusal(read_vector_metadata_filter, c.text), c.message) << c.text;
}

TEST(VectorInputRecords, BatchEntriesCarryTheirVectorAndHeldMetadata) {
  // The written text is stored apart from the input because reading normalises: the two differ in
  // number spelling, member order, form or dropped members.
  struct Good {
    const char* text;
    BatchVectorEntry entry;
    const char* written;
  };
  // The rows cover what does not survive a read and a write. The unknown "text" member is dropped,
  // null metadata equals none, and repeated metadata members keep the last value in sorted order.
  // Numbers gain a fraction, so 1000000000000000 is written in full as 1000000000000000.0, while
  // 1e-7 keeps its exponent. An empty key is accepted here.
  const Good good[] = {
      {R"({"key":"a","vector":[1,2.5],"text":"hello"})", {"a", {1.0, 2.5}, std::nullopt},
       R"({"key":"a","vector":[1.0,2.5]})"},
      {R"({"key":"a","vector":[],"metadata":null})", {"a", {}, std::nullopt}, R"({"key":"a","vector":[]})"},
      {R"(["a",[1]])", {"a", {1.0}, std::nullopt}, R"({"key":"a","vector":[1.0]})"},
      {R"(["a",[-0.0,1e-7],null])", {"a", {-0.0, 1e-7}, std::nullopt}, R"({"key":"a","vector":[-0.0,1e-7]})"},
      {R"({"metadata":{"b":1,"a":2,"b":3},"vector":[1000000000000000,-7],"key":""})",
       {"", {1e15, -7.0}, vector_input_content(R"({"a":2,"b":3})")},
       R"({"key":"","vector":[1000000000000000.0,-7.0],"metadata":{"a":2,"b":3}})"},
      {R"(["k",[0.5],5])", {"k", {0.5}, vector_input_content("5")}, R"({"key":"k","vector":[0.5],"metadata":5})"},
  };
  for (const auto& g : good) {
    auto read = read_batch_vector_entry(vector_input_content(g.text));
    ASSERT_TRUE(read.has_value()) << g.text << ": " << read.error().message();
    EXPECT_EQ(*read, g.entry) << g.text;
    // The exact text also fixes what comparing doubles cannot tell apart: -0.0 == 0.0 is true in
    // C++, so a lost sign shows up only in what is written.
    EXPECT_EQ(vector_input_text(*read), g.written) << g.text;
    // Reads the expected text and not the writer's output, so the row's own "written" column is
    // proved to describe the same entry.
    auto again = read_batch_vector_entry(vector_input_content(g.written));
    ASSERT_TRUE(again.has_value()) << g.written;
    EXPECT_EQ(*again, g.entry) << g.written;
  }

  // Metadata is the only part that may be left out: ["a",[1]] reads, but ["a"] is refused with
  // length 1, and the message still speaks of 3 elements. A null metadata member counts as an
  // occurrence, so a second one is a duplicate.
  const VectorInputRefusal bad[] = {
      {R"({"key":"a","vector":[1,true]})", "invalid type: boolean `true`, expected f64"},
      {R"({"key":"a","vector":[null]})", "invalid type: null, expected f64"},
      {R"({"vector":[1]})", "missing field `key`"},
      {R"({"key":"a"})", "missing field `vector`"},
      {R"({})", "missing field `key`"},
      {R"({"key":null,"vector":[]})", "invalid type: null, expected a string"},
      {R"({"key":"a","vector":null})", "invalid type: null, expected a sequence"},
      {R"({"key":"a","vector":"1,2"})", "invalid type: string \"1,2\", expected a sequence"},
      {R"({"key":"a","key":"a","vector":[]})", "duplicate field `key`"},
      {R"({"key":"a","vector":[],"metadata":null,"metadata":{}})", "duplicate field `metadata`"},
      {R"([])", "invalid length 0, expected struct BatchVectorEntry with 3 elements"},
      {R"(["a"])", "invalid length 1, expected struct BatchVectorEntry with 3 elements"},
      {R"(["a",[1],null,4])", "invalid length 4, expected 3 elements in sequence"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"(null)", "invalid type: null, expected struct BatchVectorEntry"},
  };
  for (const auto& c : bad) EXPECT_EQ(vector_input_refusal(read_batch_vector_entry, c.text), c.message) << c.text;
}

// Damaged input records come back as a record that writes back to text
// reading to the same record, or as a message: never a crash.
TEST(VectorInputRecords, SurviveMutatedInput) {
  const std::string seeds[] = {
      R"({"conditions":[{"field":"c","op":"eq","value":{"type":"number","value":1.5}},["d",{"eq":null},[3,"x"]]]})",
      R"({"key":"a","vector":[1,-2.5e-7,3e300],"metadata":{"b":[true,null],"a":{"c":"\u00e9"}}})",
  };
  int accepted = 0;
  for (size_t s = 0; s < std::size(seeds); ++s) {
    // The generator starts from a fixed value for each seed text, so it gives the same number
    // sequence on every run and a failing input can be produced again.
    std::mt19937_64 rng(0x7ec70000 + s);
    for (int i = 0; i < 1500; ++i) {
      // Each round damages a fresh copy of the seed. Damage does not pile up over the 1500 rounds,
      // so late rounds stay as close to valid input as early ones.
      storage::format::Bytes bytes(seeds[s].begin(), seeds[s].end());
      testing::mutate(bytes, rng);
      auto content = cj::parse_content(std::string(bytes.begin(), bytes.end()));
      // Bytes that are no longer JSON were refused by the parser and say nothing about the record
      // readers, so the round ends here. Content that does parse is tried on both readers below,
      // whichever seed it came from.
      if (!content) continue;
      if (auto filter = read_vector_metadata_filter(*content)) {
        ++accepted;
        auto again = read_vector_metadata_filter(vector_input_content(vector_input_text(*filter)));
        // The && keeps a failed second read from being dereferenced. Written text that is not even
        // valid JSON also fails the test, through the check inside vector_input_content.
        EXPECT_TRUE(again.has_value() && *again == *filter) << vector_input_text(*filter);
      }
      if (auto entry = read_batch_vector_entry(*content)) {
        ++accepted;
        auto again = read_batch_vector_entry(vector_input_content(vector_input_text(*entry)));
        EXPECT_TRUE(again.has_value() && *again == *entry) << vector_input_text(*entry);
      }
    }
  }
  // Without this the test could pass while checking nothing: if each damaged input were refused,
  // neither round trip above would ever run.
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace morvex::executor::types::vector_input
