/*
 * Decodes JSON bodies of six vector write commands into their records, and checks the records, the
 * text written back from them and the exact messages of refused bodies. Accepted bodies go through
 * expect_vector_body with the command kind and the record they must give; its returned text is
 * compared where the written form matters. Refused bodies sit in one table that
 * expect_vector_refusals runs. Bodies come in two forms: an object with named members, or an array
 * that starts with the command name and then gives the fields by position, branch and space first.
 */
#include "executor/types/vector_commands/vector_write_commands.h"

#include <gtest/gtest.h>

#include "core/json/json_parser.h"
#include "executor/types/vector_commands/vector_command_cases.h"

namespace morvex::executor::types::vector_commands {
namespace {

using command::CommandKind;
using test_cases::expect_vector_body;
using test_cases::VectorBadBody;

// Text that does not parse marks the test as failed and yields default content, so the test goes
// on without dereferencing an empty result. Expected values built here must therefore be valid
// JSON.
core::json::JsonContent vector_write_json(std::string_view text) {
  auto content = core::json::parse_content(text);
  EXPECT_TRUE(content.has_value()) << text;
  return content ? *content : core::json::JsonContent{};
}

// Sets the two fields an upsert cannot do without and leaves the rest at their defaults. Each case
// takes a fresh copy and changes only the fields its body mentions, so nothing carries over
// between cases.
VectorUpsert upsert_ck() {
  VectorUpsert r;
  r.collection = "c";
  r.key = "k";
  return r;
}

TEST(VectorWriteCommands, GoodBodiesReadAndWriteBack) {
  // One record for five spellings: vector left out or empty, text and metadata left out or null,
  // and the array form cut short after the key or given in full. All five also write back to the
  // same text, where the empty vector appears but the unset optional fields do not.
  const VectorUpsert bare = upsert_ck();
  for (const char* text : {R"({"type":"vector_upsert","collection":"c","key":"k"})",
                           R"({"type":"vector_upsert","collection":"c","key":"k","vector":[]})",
                           R"({"type":"vector_upsert","collection":"c","key":"k","text":null,"metadata":null})",
                           R"(["vector_upsert",null,null,"c","k"])", R"(["vector_upsert",null,null,"c","k",[],null,null])"})
    EXPECT_EQ(expect_vector_body(text, CommandKind::vector_upsert, bare),
              R"({"type":"vector_upsert","collection":"c","key":"k","vector":[]})");
  VectorUpsert numbers = upsert_ck();
  numbers.vector = {1.0, 2.5, -3.0};
  // Vector numbers are held as doubles whatever their spelling in the body, so the integers 1 and
  // -3 come back as 1.0 and -3.0.
  EXPECT_EQ(expect_vector_body(R"({"type":"vector_upsert","collection":"c","key":"k","vector":[1,2.5,-3]})",
                               CommandKind::vector_upsert, numbers),
            R"({"type":"vector_upsert","collection":"c","key":"k","vector":[1.0,2.5,-3.0]})");
  VectorUpsert text = upsert_ck();
  text.text = "hello";
  expect_vector_body(R"({"type":"vector_upsert","collection":"c","key":"k","text":"hello","metadata":null})",
                     CommandKind::vector_upsert, text);
  expect_vector_body(R"(["vector_upsert",null,null,"c","k",[],"hello"])", CommandKind::vector_upsert, text);
  VectorUpsert meta = upsert_ck();
  meta.branch = "b";
  meta.vector = {0.5};
  // The body below names "b" twice inside the metadata. The later value wins and members are
  // written in sorted order, so {"b":1,"a":2,"b":3} ends as {"a":2,"b":3}. This holds only inside
  // free-form JSON; a repeated field of the command itself is refused.
  meta.metadata = vector_write_json(R"({"a":2,"b":3})");
  EXPECT_EQ(expect_vector_body(
                R"({"type":"vector_upsert","branch":"b","collection":"c","key":"k","vector":[0.5],"metadata":{"b":1,"a":2,"b":3}})",
                CommandKind::vector_upsert, meta),
            R"({"type":"vector_upsert","branch":"b","collection":"c","key":"k","vector":[0.5],"metadata":{"a":2,"b":3}})");
  // Reading takes any JSON value as metadata, here a bare 5. Whether the value is usable is
  // decided later, when the command runs: the batch tests see the number 7 refused there as
  // metadata.
  VectorUpsert scalar_meta = upsert_ck();
  scalar_meta.vector = {1.0};
  scalar_meta.metadata = vector_write_json("5");
  expect_vector_body(R"({"type":"vector_upsert","collection":"c","key":"k","vector":[1],"metadata":5})",
                     CommandKind::vector_upsert, scalar_meta);

  // An explicit null patch reads to the default record, but a body without the member is refused,
  // so null and absent are not interchangeable here as they are for the optional text and metadata
  // of an upsert.
  VectorUpdateMetadata patch;
  patch.collection = "c";
  patch.key = "k";
  expect_vector_body(R"({"type":"vector_update_metadata","collection":"c","key":"k","patch":null})",
                     CommandKind::vector_update_metadata, patch);
  // Sorting reaches nested objects too: the body gives "y" before "x" inside "a", and the written
  // text has "x" first.
  patch.patch = vector_write_json(R"({"a":{"x":[2],"y":1}})");
  EXPECT_EQ(expect_vector_body(R"(["vector_update_metadata",null,null,"c","k",{"a":{"y":1,"x":[2]}}])",
                               CommandKind::vector_update_metadata, patch),
            R"({"type":"vector_update_metadata","collection":"c","key":"k","patch":{"a":{"x":[2],"y":1}}})");

  // With the array ending after the key, the embedding stays empty and the text unset, just as for
  // an upsert. Only the record's collection and key have to be given.
  VectorUpdateEmbedding embed;
  embed.collection = "c";
  embed.key = "k";
  expect_vector_body(R"(["vector_update_embedding",null,null,"c","k"])", CommandKind::vector_update_embedding, embed);
  embed.vector = {0.25, -0.0};
  embed.text = "t";
  expect_vector_body(R"({"type":"vector_update_embedding","collection":"c","key":"k","vector":[0.25,-0.0],"text":"t"})",
                     CommandKind::vector_update_embedding, embed);

  VectorDelete del;
  del.collection = "c";
  del.key = "k";
  expect_vector_body(R"(["vector_delete",null,null,"c","k"])", CommandKind::vector_delete, del);
  // The "type" member may stand anywhere in the object, so the reader cannot count on knowing the
  // command before it meets the other members.
  expect_vector_body(R"({"key":"k","type":"vector_delete","collection":"c"})", CommandKind::vector_delete, del);

  VectorDeleteByFilter by_filter;
  by_filter.collection = "c";
  // Unknown members are treated differently by level: "note" inside the filter is skipped and is
  // gone from the written text, while an unknown member of the command itself is an error.
  EXPECT_EQ(expect_vector_body(R"({"type":"vector_delete_by_filter","collection":"c","filter":{"conditions":[],"note":1}})",
                               CommandKind::vector_delete_by_filter, by_filter),
            R"({"type":"vector_delete_by_filter","collection":"c","filter":{"conditions":[]}})");
  by_filter.filter.conditions = {vector_input::VectorFilterCondition{
      "color", vector_input::VectorFilterOp::eq, vector_input::VectorScalar::string("red")}};
  // Positional form all the way down. After the collection, the outermost bracket is the filter,
  // the next its list of conditions, the next one condition as field, op and value, and the
  // innermost the scalar as a type and value pair.
  expect_vector_body(R"(["vector_delete_by_filter",null,null,"c",[[["color","eq",["string","red"]]]]])",
                     CommandKind::vector_delete_by_filter, by_filter);

  VectorDeleteAll all;
  all.collection = "c";
  all.space = "s";
  // Branch is null and space is "s", which shows that each optional scope field is written or left
  // out by itself.
  EXPECT_EQ(expect_vector_body(R"(["vector_delete_all",null,"s","c"])", CommandKind::vector_delete_all, all),
            R"({"type":"vector_delete_all","space":"s","collection":"c"})");
}

TEST(VectorWriteCommands, BadBodiesGetTheirExactMessages) {
  // Length messages count the elements after the command name. In a short array the number is the
  // position of the first required field not found: ["vector_upsert"] gives 2, since branch and
  // space default and collection is next. In a long array it is the full count, 8 for an upsert
  // with one element too many. Other rows fix the precedence: the first missing field in declared
  // order is named, and a field given twice is refused even when its first value was null.
  const VectorBadBody cases[] = {
      {R"({"type":"vector_upsert","collection":"c","key":"k","vector":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"vector_upsert","collection":"c","key":"k","vector":[true]})",
       "invalid type: boolean `true`, expected f64"},
      {R"({"type":"vector_upsert","collection":"c","key":"k","vector":[1,null]})", "invalid type: null, expected f64"},
      {R"({"type":"vector_upsert","collection":"c","key":"k","vector":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"vector_upsert","collection":"c","key":"k","metadata":null,"metadata":{"a":1}})",
       "duplicate field `metadata`"},
      {R"({"type":"vector_upsert","collection":"c","key":"k","vector":[],"vector":[]})", "duplicate field `vector`"},
      {R"({"type":"vector_upsert","key":"k"})", "missing field `collection`"},
      {R"({"type":"vector_upsert","collection":"c"})", "missing field `key`"},
      {R"({"type":"vector_upsert","collection":"c","key":"k","text":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"vector_upsert","collection":"c","key":"k","vectors":[1]})",
       "unknown field `vectors`, expected one of `branch`, `space`, `collection`, `key`, `vector`, `text`, `metadata`"},
      {R"(["vector_upsert",null,null,"c","k",null,"hello"])", "invalid type: null, expected a sequence"},
      {R"(["vector_upsert",null,null,"c"])",
       "invalid length 3, expected struct variant Command::VectorUpsert with 7 elements"},
      {R"(["vector_upsert"])", "invalid length 2, expected struct variant Command::VectorUpsert with 7 elements"},
      {R"(["vector_upsert",null,null,"c","k",[1],"t",{},null])", "invalid length 8, expected 7 elements in sequence"},
      {R"({"type":"vector_update_metadata","collection":"c","key":"k"})", "missing field `patch`"},
      {R"({"type":"vector_update_metadata"})", "missing field `collection`"},
      {R"(["vector_update_metadata",null,null,"c","k"])",
       "invalid length 4, expected struct variant Command::VectorUpdateMetadata with 5 elements"},
      {R"(["vector_update_metadata",null,null,"c","k",{},1])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"type":"vector_update_metadata","collection":"c","key":"k","patch":{},"patch":{}})",
       "duplicate field `patch`"},
      {R"({"type":"vector_update_embedding","collection":"c","key":"k","metadata":{}})",
       "unknown field `metadata`, expected one of `branch`, `space`, `collection`, `key`, `vector`, `text`"},
      {R"(["vector_update_embedding",null,null,"c"])",
       "invalid length 3, expected struct variant Command::VectorUpdateEmbedding with 6 elements"},
      {R"({"type":"vector_delete","collection":"c","key":"k","vector":[1]})",
       "unknown field `vector`, expected one of `branch`, `space`, `collection`, `key`"},
      {R"({"type":"vector_delete","collection":"c","key":"k","key":"k"})", "duplicate field `key`"},
      {R"({"type":"vector_delete","collection":"c","key":null})", "invalid type: null, expected a string"},
      {R"(["vector_delete",null,null,"c"])",
       "invalid length 3, expected struct variant Command::VectorDelete with 4 elements"},
      {R"(["vector_delete",null,null,"c","k",1])", "invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"vector_delete_all","collection":"c","filter":{"conditions":[]}})",
       "unknown field `filter`, expected one of `branch`, `space`, `collection`"},
      {R"(["vector_delete_all"])", "invalid length 2, expected struct variant Command::VectorDeleteAll with 3 elements"},
      {R"(["vector_delete_all","main",null,"c",1])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"vector_delete_by_filter","collection":"c"})", "missing field `filter`"},
      {R"({"type":"vector_delete_by_filter","collection":"c","filter":{}})", "missing field `conditions`"},
      {R"({"type":"vector_delete_by_filter","collection":"c","filter":[]})",
       "invalid length 0, expected struct VectorMetadataFilter with 1 element"},
      {R"({"type":"vector_delete_by_filter","collection":"c","filter":null})",
       "invalid type: null, expected struct VectorMetadataFilter"},
      {R"({"type":"vector_delete_by_filter","collection":"c","filter":{"conditions":[{"field":"a","op":"ne"}]}})",
       "unknown variant `ne`, expected `eq`"},
      {R"(["vector_delete_by_filter",null,null,"c"])",
       "invalid length 3, expected struct variant Command::VectorDeleteByFilter with 4 elements"},
  };
  test_cases::expect_vector_refusals(cases);
}

}  // namespace
}  // namespace morvex::executor::types::vector_commands
