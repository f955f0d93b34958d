/*
 * Tests how command text becomes a command, or a refusal with exact words. Two kinds of check are
 * used: fixed messages, often with the column where reading stopped, and comparison with a general
 * road that first builds the whole JSON tree and then hands it to the body reader of the kind. The
 * second kind covers long, packed or skipped values, where the direct reader takes other paths but
 * must end with the same command or the same message. Helpers turn a result into plain text so
 * that both roads compare as strings, and the last test feeds damaged texts to the reader.
 */
#include "executor/command/command_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <variant>

#include "core/json/json_parser.h"
#include "core/json/json_quick_reader.h"
#include "core/json/json_writer.h"
#include "executor/command/command.h"
#include "executor/command/command_body_reader.h"
#include "executor/command/command_kind.h"
#include "fixtures/codec_fuzz.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::command {
namespace {

// Gives the message of a refusal. A text that reads gives "(ok name)" instead, so an unexpected
// success shows up as a plain string mismatch that names the command.
std::string read_error(std::string_view text) {
  auto result = Command::deserialize(text);
  if (result.has_value()) return "(ok " + std::string(result->name()) + ")";
  return result.error().message();
}

// The general road: the whole object built, then its body read by the
// tagged kind's reader.
std::string general_error(std::string_view text) {
  auto content = core::json::parse_content(text);
  if (!content) return content.error().message();
  core::json::JsonContent body = std::move(*content);
  std::optional<CommandKind> kind;
  // Finding the tag and removing it happen in one pass: the body reader gets the other members
  // only. This looks at object members, so an array form, which has none, ends as "(no tag)";
  // general_command below takes both forms.
  std::erase_if(body.entries, [&](const core::json::JsonEntry& entry) {
    if (entry.key != "type") return false;
    kind = find_command_kind(entry.value.text);
    return true;
  });
  if (!kind) return "(no tag)";
  auto command = read_command_body(*kind, body);
  if (command.has_value()) return "(ok " + std::string(command->name()) + ")";
  return command.error().message();
}

TEST(CommandReaderTest, ReadsBothFormsWithTheTagAnywhere) {
  struct Case {
    const char* text;
    CommandKind kind;
  } cases[] = {
      {R"({"type":"ping"})", CommandKind::ping},
      {" \t\r\n{ \"type\" : \"ipc_stop\" }\n  ", CommandKind::ipc_stop},
      {R"(["branch_list"])", CommandKind::branch_list},
      {R"({"type":"inference_status"})", CommandKind::inference_status},
      {R"({"type":"p\u0069ng"})", CommandKind::ping},
  };
  for (const auto& c : cases) {
    ASSERT_OK_AND_ASSIGN(Command command, Command::deserialize(c.text));
    EXPECT_EQ(command, Command::without_fields(c.kind)) << c.text;
  }
}

// The columns follow how each value ends. A number ends only when the next byte is seen, so 5 in
// {"type":5} sits in column 9 but is reported at 10, while null ends with its own last letter, at
// 12. A bare 5 has no next byte and stays at column 1.
TEST(CommandReaderTest, EnvelopeRefusalsHaveExactMessages) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      // Text-level failures carry the position where reading stopped.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n  ", "EOF while parsing a value at line 2 column 2"},
      {"[]", "missing field `type` at line 1 column 2"},
      {"{}", "missing field `type` at line 1 column 2"},
      {R"({"x":1})", "missing field `type` at line 1 column 7"},
      {R"({"type":"ping","type":"ping"})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 10"},
      {R"({"type":-1.5})", "invalid type: floating point `-1.5`, expected variant identifier at line 1 column 13"},
      {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier at line 1 column 12"},
      {R"({"type":["ping"]})", "invalid type: sequence, expected variant identifier at line 1 column 9"},
      {R"({"type":{}})", "invalid type: map, expected variant identifier at line 1 column 9"},
      {R"([1])", "invalid type: integer `1`, expected variant identifier at line 1 column 3"},
      {R"("ping")", "invalid type: string \"ping\", expected internally tagged enum Command at line 1 column 6"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Command at line 1 column 1"},
      {"null", "invalid type: null, expected internally tagged enum Command at line 1 column 4"},
      {"false", "invalid type: boolean `false`, expected internally tagged enum Command at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"}", "expected value at line 1 column 1"},
      {R"({"type":"ping"} {})", "trailing characters at line 1 column 17"},
      {"{\"type\":\"ping\"}\nx", "trailing characters at line 2 column 1"},
      // Body failures carry none, and come before trailing characters.
      {R"({"type":"ping","x":1})", "unknown field `x`, there are no fields"},
      {R"({"x":1,"type":"ping"} {})", "unknown field `x`, there are no fields"},
      {R"(["ping",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["ping",1,[2]])", "invalid length 2, expected 0 elements in sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

// The expected list is built from command_tags(), so the message must name the tags in that order,
// each in backquotes and separated by commas.
TEST(CommandReaderTest, UnknownTagListsAllKindsAndIsReportedBeforeTheRest) {
  std::string all;
  for (std::string_view tag : command_tags()) {
    if (!all.empty()) all += ", ";
    all += "`" + std::string(tag) + "`";
  }
  // The column is where the closing quote of the tag stands: eight characters up to the colon,
  // then the six of the quoted tag, which makes 14.
  EXPECT_EQ(read_error(R"({"type":"Ping"})"), "unknown variant `Ping`, expected one of " + all + " at line 1 column 14");
  // The tag is matched the moment it is read: the unterminated rest is never reached.
  EXPECT_EQ(read_error(R"({"type":"nope","x":)"), "unknown variant `nope`, expected one of " + all + " at line 1 column 14");
  EXPECT_EQ(read_error(R"(["kv put",)"), "unknown variant `kv put`, expected one of " + all + " at line 1 column 9");
  // Each tag brings two backquotes, so this pins the number of tags to 138 apart from the list
  // used to build the expectation.
  EXPECT_EQ(std::count(all.begin(), all.end(), '`'), 2 * 138);
  EXPECT_TRUE(all.starts_with("`ping`, `info`, `health`, "));
  EXPECT_TRUE(all.ends_with(", `inference_cache_status`, `inference_status`"));
}

TEST(CommandReaderTest, EveryKindHasItsBodyReader) {
  // A body-less text reads or is refused for its body, never as a kind
  // this build cannot read.
  for (size_t index = 0; index < kCommandKindCount; ++index) {
    // The text holds the tag alone. Kinds without required fields read successfully, and the
    // others are refused for what is missing; both outcomes are accepted here.
    const std::string text = R"({"type":")" + std::string(command_name(static_cast<CommandKind>(index))) + R"("})";
    auto result = Command::deserialize(text);
    if (!result) {
      EXPECT_EQ(result.error().kind(), CommandReadErrorKind::malformed) << text;
    }
  }
  // Syntax still comes first.
  auto broken = Command::deserialize(R"({"type":"kv_put","key":)");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), CommandReadErrorKind::malformed);
}

TEST(CommandReaderTest, NestingLimitCountsTheCommandItself) {
  // Takes the total depth, at least 1, since one less than it is used as a bracket count.
  // nested(3) holds "[[]]" in its x entry.
  auto nested = [](int levels) {
    // The command object is level 1; the rest nest inside its "x" entry.
    return R"({"type":"ping","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  // 127 levels pass the depth check and reach the body reader.
  EXPECT_EQ(read_error(nested(127)), "unknown field `x`, there are no fields");
  // The text before the brackets is 19 characters long and the object is level 1, so the 127th
  // bracket opens level 128 at column 19 + 127 = 146.
  EXPECT_EQ(read_error(nested(128)), "recursion limit exceeded at line 1 column 146");
  // The array form counts its own bracket as level 1 too: 8 characters come before the run, and 8
  // + 127 gives column 135. The text is never closed, yet the depth is reported because it is
  // reached before the end.
  std::string arrays = R"(["ping",)" + std::string(127, '[');
  EXPECT_EQ(read_error(arrays), "recursion limit exceeded at line 1 column 135");
}

// A json_set's value is moved into the command rather than copied: the
// command holds the whole value, and a body the reader refuses is refused
// with the words it has for the same body holding a plain number there.
TEST(CommandReaderTest, JsonSetValueArrivesWholeAndRefusalsIgnoreIt) {
  // The first value gives the name b twice, so the comparison also covers repeated members. The
  // others are empty and nested containers and plain scalars.
  const std::string values[] = {R"({"b":[1,{"c":"x"}],"a":null,"b":2})", "[[],{},[1,[2]]]", "{}", "[]",
                                "7", "null", R"("text")"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    ASSERT_OK_AND_ASSIGN(core::json::JsonContent expected, core::json::parse_content(value));
    // The value stands last, first and in the middle. When it comes before the tag, the kind is
    // not yet known at the time the value is read.
    for (const std::string& text : {R"({"type":"json_set","key":"k","path":"$.a","value":)" + value + "}",
                                    R"({"value":)" + value + R"(,"path":"$.a","type":"json_set","key":"k"})",
                                    R"({"type":"json_set","space":"s","key":"k","path":"$.a","value":)" + value +
                                        R"(,"branch":"main"})"}) {
      ASSERT_OK_AND_ASSIGN(Command command, Command::deserialize(text));
      const auto& set = command.body().get<types::json::JsonSet>();
      EXPECT_EQ(set.key, "k");
      EXPECT_EQ(set.path, "$.a");
      EXPECT_EQ(set.value, expected);
    }
    // V marks the place of the value. The refusals cover a repeated, an unknown and a missing
    // field, a wrong type before the value, and array forms that are one element short or long.
    const std::string refused[] = {
        R"({"type":"json_set","key":"k","path":"$","value":V,"value":V})",
        R"({"type":"json_set","key":"k","value":V,"path":"$","extra":1})",
        R"({"type":"json_set","path":"$","value":V})",
        R"({"type":"json_set","key":"k","path":"$"})",
        R"({"type":"json_set","key":7,"path":"$","value":V})",
        R"(["json_set",null,null,"k","$",V])",
        R"(["json_set",null,null,"k","$",V,1])",
    };
    for (std::string text : refused) {
      std::string plain = text;
      // The loop ends because none of the values contains a capital V; a new value that did would
      // be replaced forever.
      for (size_t at; (at = text.find('V')) != std::string::npos;) text.replace(at, 1, value);
      for (size_t at; (at = plain.find('V')) != std::string::npos;) plain.replace(at, 1, "1");
      SCOPED_TRACE(text);
      EXPECT_EQ(read_error(text), read_error(plain));
    }
  }
}

// The general road's command itself, or its refusal's words.
Result<Command, CommandReadError> general_command(std::string_view text) {
  // Unlike general_error, this keeps the command, so that two successful reads can be compared
  // field by field and not just by name.
  auto content = core::json::parse_content(text);
  if (!content) return std::unexpected(CommandReadError(CommandReadErrorKind::malformed, content.error().message()));
  core::json::JsonContent body = std::move(*content);
  std::optional<CommandKind> kind;
  // In the array form the tag is the first element. It is taken off so that the body reader sees
  // the first field at position 0.
  if (body.kind == core::json::JsonContent::Kind::sequence && !body.items.empty()) {
    kind = find_command_kind(body.items.front().text);
    body.items.erase(body.items.begin());
  }
  std::erase_if(body.entries, [&](const core::json::JsonEntry& entry) {
    if (entry.key != "type") return false;
    kind = find_command_kind(entry.value.text);
    return true;
  });
  if (!kind) return std::unexpected(CommandReadError(CommandReadErrorKind::malformed, "(no tag)"));
  return read_command_body(*kind, body);
}

// A non-null run marks a container held packed. The search goes through elements and members at
// any depth, because a packed container may sit inside one that is held plainly.
bool holds_a_run(const core::json::JsonContent& content) {
  if (content.run != nullptr) return true;
  for (const auto& item : content.items)
    if (holds_a_run(item)) return true;
  for (const auto& entry : content.entries)
    if (holds_a_run(entry.value)) return true;
  return false;
}

// Whether a builder that packs, as the reader's does, holds some container of `text` packed.
bool packs_somewhere(const std::string& text) {
  core::json::ContentBuilder builder(core::json::RunPacking::packed);
  // The events must have been read successfully before the builder is asked for its content; the
  // order of the two operands ensures that.
  return core::json::quick_run_events(text, builder).has_value() && holds_a_run(builder.take());
}

// `text` reads into the command the general road reads, or is refused in its words.
void expect_as_the_general_road(const std::string& text) {
  // The texts can run to hundreds of thousands of characters, so only their start goes into the
  // trace.
  SCOPED_TRACE(text.substr(0, 90));
  auto expected = general_command(text);
  auto read = Command::deserialize(text);
  // Fatal, because the code below reads either both commands or both errors. The message is formed
  // only on a mismatch, when exactly one side was refused, and it shows the words of that side.
  ASSERT_EQ(read.has_value(), expected.has_value()) << (read ? expected.error().message() : read.error().message());
  if (read) {
    EXPECT_EQ(*read, *expected);
    // Written back, it is the same text the general road's command writes.
    std::string written;
    std::string expected_text;
    ASSERT_OK(read->serialize(written));
    ASSERT_OK(expected->serialize(expected_text));
    EXPECT_EQ(written, expected_text);
  } else {
    EXPECT_EQ(read.error().message(), expected.error().message());
  }
}

// The reader packs long arrays of numbers; every kind reads them into the
// same command, or refuses them in the same words, as the general road that
// builds every element.
TEST(CommandReaderTest, LongArraysOfNumbersReadAsTheGeneralRoadReadsThem) {
  // Builds an array of count equal elements, with last added after them if given: numbers(2, "17",
  // "256") gives [17,17,256]. With last, count must be at least 1, or the text would begin with a
  // comma.
  const auto numbers = [](size_t count, std::string_view element, std::string_view last = "") {
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) text += std::string(i == 0 ? "" : ",") + std::string(element);
    if (!last.empty()) text += "," + std::string(last);
    return text + "]";
  };
  const std::string bytes = numbers(3000, "17");
  // Many cases put one odd element behind thousands of uniform ones, such as 256, -1 or 0.5 in a
  // row of 17s, or 4294967296, one more than 32 bits can hold, after a row of 7s. The reader has
  // already taken a long run of plain numbers by the time it meets the odd one.
  const std::string cases[] = {
      R"({"type":"kv_put","key":"YQ==","value":)" + bytes + "}",
      R"({"type":"kv_put","value":)" + bytes + R"(,"key":)" + numbers(200, "97") + "}",
      R"({"type":"kv_put","key":"YQ==","value":)" + numbers(3000, "17", "256") + "}",
      R"({"type":"kv_put","key":"YQ==","value":)" + numbers(3000, "17", "-1") + "}",
      R"({"type":"kv_put","key":"YQ==","value":)" + numbers(3000, "17", "0.5") + "}",
      R"({"type":"kv_put","key":"YQ==","value":)" + numbers(3000, "17", R"("x")") + "}",
      R"(["kv_put",null,null,"YQ==",)" + bytes + "]",
      R"({"type":"kv_batch_put","entries":[{"key":"YQ==","value":)" + bytes + "}]}",
      R"({"type":"vector_upsert","collection":"c","key":"a","vector":)" + numbers(1536, "0.125", "-3") + "}",
      R"({"type":"vector_upsert","collection":"c","key":"a","vector":)" + numbers(1536, "0.125", "null") + "}",
      R"({"type":"vector_upsert","collection":"c","key":"a","vector":[1.0],"metadata":{"v":)" + bytes + "}}",
      R"({"key":"k","type":"json_set","path":"$","value":)" + numbers(5000, "-2", "true") + "}",
      R"({"type":"json_set","key":"k","path":"$","value":{"a":)" + numbers(5000, "1.5") + "}}",
      R"({"type":"event_append","event_type":"e","payload":{"a":)" + numbers(400, "3") + "}}",
      R"({"type":"inference_detokenize","model":"m","ids":)" + numbers(4000, "7") + "}",
      R"({"type":"inference_detokenize","model":"m","ids":)" + numbers(4000, "7", "4294967296") + "}",
      R"({"type":"graph_batch_write","graph":"g","operations":[{"type":"upsert_node","node_id":"a","data":)"
      R"({"properties":{"p":)" + numbers(400, "2") + "}}}]}",
      R"({"type":"graph_batch_write","graph":"g","operations":[{"type":"upsert_node","node_id":"a","zzz":)" +
          numbers(400, "2") + "}]}",
      R"({"type":"graph_batch_write","graph":"g","operations":[)" + numbers(300, "1") + "]}",
  };
  for (const std::string& text : cases) expect_as_the_general_road(text);
}

// Containers of every shape past what the reader holds plainly (so packed,
// and made up again as each reader walks to them): every kind reads the same
// command, or refuses in the same words, as the general road.
TEST(CommandReaderTest, ContainersPackedPastTheAllowanceReadAsTheGeneralRoadReadsThem) {
  // Joins count pieces with commas between the two given brackets, asking for each piece by its
  // index, so that members can get distinct names such as k0 and k1.
  const auto repeated = [](size_t count, const std::function<std::string(size_t)>& piece, char open, char close) {
    std::string text(1, open);
    for (size_t i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + piece(i);
    return text + close;
  };
  // The inner lambda keeps its own copy of the text, since the parameter is gone once this call
  // returns.
  const auto each = [](std::string piece) { return [piece](size_t) { return piece; }; };
  const std::string pairs = repeated(25'000, each("[1,-2.5]"), '[', ']');
  // Each object holds the largest unsigned 64-bit number, a non-ASCII string and a repeated name,
  // so unpacking has to bring back all three exactly.
  const std::string objects = repeated(15'000, each(R"({"a":[18446744073709551615],"b":"xé","b":null})"), '[', ']');
  const std::string members =
      repeated(25'000, [](size_t i) { return "\"k" + std::to_string(i) + "\":[" + std::to_string(i) + "]"; }, '{', '}');
  const std::string nodes = repeated(
      8'000, [](size_t i) { return R"({"type":"upsert_node","node_id":"n)" + std::to_string(i) + R"(","data":{"properties":{"p":[1]}}})"; },
      '[', ']');
  std::string bad_nodes = nodes;
  // The insertion point is just before the closing bracket, so the operation with the unknown
  // field comes after 8,000 good ones.
  bad_nodes.insert(bad_nodes.size() - 1, R"(,{"type":"upsert_node","node_id":"z","zzz":[1]})");
  const std::string cases[] = {
      R"({"type":"json_set","key":"k","path":"$","value":)" + pairs + "}",
      R"({"type":"json_set","key":"k","path":"$","value":{"a":)" + members + R"(,"b":)" + objects + "}}",
      R"({"type":"json_set","key":"k","path":"$.x","value":)" + objects + "}",
      R"({"type":"kv_put","key":"YQ==","value":)" + pairs + "}",
      R"({"type":"kv_put","key":"YQ==","value":)" + members + "}",
      R"({"type":"vector_upsert","collection":"c","key":"a","vector":[1.0],"metadata":)" + members + "}",
      R"({"type":"event_append","event_type":"e","payload":{"a":)" + objects + "}}",
      R"({"type":"graph_batch_write","graph":"g","operations":)" + nodes + "}",
      R"({"type":"graph_batch_write","graph":"g","operations":)" + bad_nodes + "}",
      R"({"type":"graph_batch_write","graph":"g","operations":[{"type":"upsert_node","node_id":"a","data":)"
      R"({"properties":)" + members + "}}]}",
      R"({"type":"kv_batch_put","entries":)" +
          repeated(15'000, each(R"({"value":"YQ==","key":"YQ=="})"), '[', ']') + "}",
      R"({"type":"json_batch_set","entries":)" +
          repeated(10'000, [](size_t i) { return R"({"key":"k)" + std::to_string(i) + R"(","path":"$","value":{"a":[1,2],"b":{"c":"d"}}})"; },
                   '[', ']') + "}",
      R"({"type":"inference_generate","model":"m","request":{"messages":)" +
          repeated(15'000, each(R"({"role":"user","content":"hi"})"), '[', ']') + R"(,"max_tokens":4}})",
      R"({"type":"inference_generate","model":"m","request":{"messages":)" +
          repeated(15'000, each(R"({"role":"user","content":"hi"})"), '[', ']') + R"(,"logit_bias":)" +
          repeated(15'000, [](size_t i) { return "\"" + std::to_string(i) + "\":1.5"; }, '{', '}') + "}}",
      R"(["kv_put",null,null,"YQ==",)" + objects + "]",
  };
  for (const std::string& text : cases) {
    // Guards the test itself: if a text were small enough to be held plainly, the comparison below
    // would still pass without touching the packed path.
    EXPECT_TRUE(packs_somewhere(text)) << text.substr(0, 90);
    expect_as_the_general_road(text);
  }
}

// A member the body reader refuses (a name its kind does not take, a field
// given again, an element past the last field) is refused in the words it
// gets with a plain number in its place, whatever it holds and wherever the
// tag stands; what the text itself may refuse after it is still found.
TEST(CommandReaderTest, RefusedMembersGetTheSameWordsWhateverTheyHold) {
  std::string long_array = "[";
  for (int i = 0; i < 50'000; ++i) long_array += i == 0 ? "1" : ",-1.5";
  long_array += "]";
  // The 125 nested arrays are as deep as the cases allow: inside [V] in an array command they make
  // 1 + 1 + 125 = 127 levels, the last depth accepted. The final entry holds numbers far too small
  // for a double, which the text accepts, unlike 1e400 further down.
  const std::string held[] = {
      "1", R"("text")", R"({"a":[1,{"b":null}],"a":2})", long_array, std::string(125, '[') + std::string(125, ']'),
      R"([[],{},"é",-0,1e300,18446744073709551615])", "[1e-400,-2.5e-99999,0.0000000000000000000001e-330]"};
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string kv_get_fields = "expected one of `branch`, `space`, `key`, `as_of`, `as_of_time`";
  // Kinds differ in what they judge first. kv_get checks names and length before values, so a key
  // of 5 gives way to the unknown zzz and the branch of 5 to the wrong length. describe judges
  // each member as it comes, so its branch of 5 is refused first. For event_list, cursor and
  // after_sequence count as one field, which makes giving both a duplicate.
  const Case cases[] = {
      {R"({"type":"kv_get","key":"YQ==","zzz":V})", "unknown field `zzz`, " + kv_get_fields},
      {R"({"type":"kv_get","zzz":V,"key":"YQ=="})", "unknown field `zzz`, " + kv_get_fields},
      {R"({"zzz":V,"key":"YQ==","type":"kv_get"})", "unknown field `zzz`, " + kv_get_fields},
      {R"({"key":"YQ==","zzz":V,"type":"kv_get","as_of":V})", "unknown field `zzz`, " + kv_get_fields},
      {R"({"zzz":V,"type":"kv_get"})", "unknown field `zzz`, " + kv_get_fields},
      {R"({"type":"kv_get","key":5,"zzz":V})", "unknown field `zzz`, " + kv_get_fields},
      {R"({"type":"kv_get","key":"YQ==","key":V})", "duplicate field `key`"},
      {R"({"as_of":1,"type":"kv_get","key":"YQ==","as_of":V})", "duplicate field `as_of`"},
      {R"({"type":"event_list","cursor":1,"after_sequence":V})", "duplicate field `after_sequence`"},
      // A body read as met judges a member before a later refused one.
      {R"({"type":"describe","branch":5,"zzz":V})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"describe","zzz":V,"branch":5})",
       "unknown field `zzz`, expected `branch` or `space`"},
      {R"({"type":"ping","x":V})", "unknown field `x`, there are no fields"},
      {R"({"x":V,"type":"ping"})", "unknown field `x`, there are no fields"},
      {R"({"type":"json_set","key":"k","path":"$","value":{"a":[1]},"zzz":V})",
       "unknown field `zzz`, expected one of `branch`, `space`, `key`, `path`, `value`"},
      {R"(["kv_get",null,null,"YQ==",null,null,V])", "invalid length 6, expected 5 elements in sequence"},
      {R"(["kv_get",null,null,"YQ==",null,null,V,V,[V],{"a":V}])", "invalid length 9, expected 5 elements in sequence"},
      {R"(["ping",V,V,V])", "invalid length 3, expected 0 elements in sequence"},
      {R"(["describe",5,null,V])", "invalid type: integer `5`, expected a string"},
      {R"(["kv_get",5,null,"YQ==",null,null,V])", "invalid length 6, expected 5 elements in sequence"},
  };
  for (const Case& c : cases) {
    for (const std::string& value : held) {
      std::string text = c.text;
      // Every V is replaced, including those within another container. No held value contains a
      // capital V, so the loop ends.
      for (size_t at; (at = text.find('V')) != std::string::npos;) text.replace(at, 1, value);
      SCOPED_TRACE(text.substr(0, 120));
      EXPECT_EQ(read_error(text), c.message);
    }
  }
  // The text's own faults after a refused member still come first, at the
  // place reading stopped.
  const std::string after = R"({"type":"kv_get","zzz":)" + long_array;
  EXPECT_EQ(read_error(after + R"(,"type":"kv_get"})"),
            "duplicate field `type` at line 1 column " + std::to_string(after.size() + 7));
  EXPECT_EQ(read_error(after + ","), "EOF while parsing a value at line 1 column " + std::to_string(after.size() + 1));
  EXPECT_EQ(read_error(after + R"(,"x":[1,}])"),
            "expected value at line 1 column " + std::to_string(after.size() + 9));
  // Here the object closes properly, so the refusal of the body is reported and the trailing text
  // is not.
  EXPECT_EQ(read_error(after + R"(} {})"), "unknown field `zzz`, " + kv_get_fields);
  // A number too large for a double is refused wherever it stands.
  EXPECT_EQ(read_error(after + R"(,"x":[1e400]})"), general_error(after + R"(,"x":[1e400]})"));
  // The first 19 characters are exactly the words "number out of range". This rules out that both
  // roads agree on some other message.
  EXPECT_EQ(read_error(after + R"(,"x":[1e400]})").substr(0, 19), "number out of range");
  const std::string deep = R"({"type":"kv_get","zzz":)" + std::string(127, '[') + std::string(127, ']') + "}";
  // 23 characters come before the brackets and the object is level 1, so level 128 opens at column
  // 23 + 127 = 150.
  EXPECT_EQ(read_error(deep), "recursion limit exceeded at line 1 column 150");
  const std::string deep_element = R"(["kv_get",null,null,"YQ==",null,null,1,)" + std::string(127, '[');
  // The refused element 1 does not end the reading: the next one is still checked for depth, and
  // 39 characters plus 127 brackets give column 166.
  EXPECT_EQ(read_error(deep_element), "recursion limit exceeded at line 1 column 166");
  // An unknown tag after a member is refused as the tag, where it stands.
  const std::string unknown_tag = read_error(R"({"type":"nope"})");
  // The tag list is reused from a simpler refusal and only the number after the last space is
  // replaced. Here the tag closes at column 22, after the zzz member, and the open rest of the
  // text is not reached.
  EXPECT_EQ(read_error(R"({"zzz":1,"type":"nope","x":)"), unknown_tag.substr(0, unknown_tag.rfind(' ') + 1) + "22");
  // Members the kind takes are read wherever the tag stands.
  ASSERT_OK_AND_ASSIGN(Command sorted, Command::deserialize(R"({"as_of":3,"key":"YQ==","type":"kv_get"})"));
  ASSERT_OK_AND_ASSIGN(Command tagged_first, Command::deserialize(R"({"type":"kv_get","as_of":3,"key":"YQ=="})"));
  EXPECT_EQ(sorted, tagged_first);
}

TEST(CommandReaderTest, AContainerForAScalarFieldIsRefusedAsTheGeneralReaderRefusesIt) {
  // The reader keeps such a value empty: whatever it holds, wherever the tag
  // stands and whether the body judges names first or each value as met,
  // the refusal is the general reader's.
  std::string long_array = "[";
  // The elements carry type members of their own, which must not be taken for the tag of the
  // command or for a second one.
  for (int i = 0; i < 20'000; ++i) long_array += i == 0 ? "1" : ",{\"type\":\"kv_get\"}";
  long_array += "]";
  const std::string held[] = {"[]", "{}", R"([1,{"type":"kv_get","key":"YQ=="}])", R"({"type":"json_get","a":[1,2]})",
                              long_array, std::string(120, '[') + std::string(120, ']')};
  // A null message means that only the agreement with the general road is checked. All the texts
  // are objects, as general_error needs.
  struct Case {
    const char* text;
    const char* message;  // with `[]` held
  };
  const Case cases[] = {
      {R"({"type":"describe","branch":C})", "invalid type: sequence, expected a string"},
      {R"({"type":"describe","branch":C,"zzz":1})", "invalid type: sequence, expected a string"},
      {R"({"branch":C,"space":"s","type":"describe"})", "invalid type: sequence, expected a string"},
      {R"({"type":"describe","branch":C,"branch":1})", "invalid type: sequence, expected a string"},
      {R"({"type":"kv_get","key":"YQ==","as_of":C,"zzz":1})",
       "unknown field `zzz`, expected one of `branch`, `space`, `key`, `as_of`, `as_of_time`"},
      {R"({"type":"kv_get","as_of":C,"key":"YQ==","as_of":1})", "duplicate field `as_of`"},
      {R"({"as_of":C,"key":"YQ==","type":"kv_get"})", "invalid type: sequence, expected u64"},
      {R"({"type":"kv_get","as_of":C,"key":5})", nullptr},
      {R"({"type":"kv_get","branch":C,"as_of":C,"key":"YQ=="})", nullptr},
      {R"({"type":"event_list","cursor":C})", "invalid type: sequence, expected u64"},
      {R"({"type":"json_get","key":"k","path":C})", "invalid type: sequence, expected a string"},
      {R"({"type":"json_get","path":C,"key":C})", nullptr},
  };
  for (const Case& c : cases) {
    for (const std::string& value : held) {
      std::string text = c.text;
      for (size_t at; (at = text.find('C')) != std::string::npos;) text.replace(at, 1, value);
      SCOPED_TRACE(text.substr(0, 120));
      const std::string read = read_error(text);
      // Holds for all the values, also for those where the words differ from the fixed message, as
      // an object is called a map and not a sequence.
      EXPECT_EQ(read, general_error(text));
      if (c.message != nullptr && value == "[]") {
        EXPECT_EQ(read, c.message);
      }
    }
  }
  // What the text itself refuses after the emptied value is still found, at
  // the place reading stopped.
  const std::string after = R"({"type":"describe","branch":)" + long_array;
  EXPECT_EQ(read_error(after + ","), "EOF while parsing a value at line 1 column " + std::to_string(after.size() + 1));
  EXPECT_EQ(read_error(after + R"(,"type":"describe"})"),
            "duplicate field `type` at line 1 column " + std::to_string(after.size() + 7));
  // 28 characters come before the brackets, so level 128 opens at column 28 + 127 = 155, even
  // though the value is for a field that takes no container.
  EXPECT_EQ(read_error(R"({"type":"describe","branch":)" + std::string(127, '[') + std::string(127, ']') + "}"),
            "recursion limit exceeded at line 1 column 155");
  // A scalar still reads as before.
  ASSERT_OK_AND_ASSIGN(Command described, Command::deserialize(R"({"type":"describe","branch":"main"})"));
  EXPECT_EQ(described.name(), "describe");
}

TEST(CommandReaderTest, InvalidUtf8IsRefusedNotThrown) {
  // Three forms of bad bytes in three places: a byte that never occurs in UTF-8, in the tag; a
  // lead byte without its continuation, in a member name; and an encoded surrogate, in an array
  // element.
  for (std::string text : {std::string("{\"type\":\"pi\xffng\"}"), std::string("{\"type\":\"ping\",\"\xc3\":1}"),
                           std::string("[\"ping\",\"\xed\xa0\x80\"]")}) {
    auto result = Command::deserialize(text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), CommandReadErrorKind::malformed);
    // Refusals of the body carry no position, so asking for one shows that the bytes were refused
    // as text, before the unknown field or the extra element was judged.
    EXPECT_NE(result.error().message().find(" at line 1 column "), std::string::npos) << result.error().message();
  }
}

// Damaged command texts must come back as a command or an error: never a
// crash, a hang or an unbounded allocation.
TEST(CommandReaderTest, SurvivesMutatedCommands) {
  const std::string seeds[] = {
      R"({"type":"ping"})",
      R"(["inference_status"])",
      R"({"key":"AAEC","type":"kv_put","value":[1,2,3],"branch":null})",
      R"({"type":"kv_get","key":"a2V5","as_of":18446744073709551615,"x":{"y":[-0,1.5e300,"\u00e9\n"]}})",
      R"(["kv_put","AA==","AA==",null,"main"])",
  };
  int accepted = 0;
  for (size_t s = 0; s < std::size(seeds); ++s) {
    // Each seed text gets its own generator with a fixed start, so the same damaged texts come up
    // in every run, and adding a seed at the end leaves the earlier ones as they were.
    std::mt19937_64 rng(0x5eed0000 + s);
    for (int i = 0; i < 2000; ++i) {
      // A fresh copy for each round: the damage does not pile up, and texts stay close enough to
      // the seed for some to be accepted.
      storage::format::Bytes bytes(seeds[s].begin(), seeds[s].end());
      testing::mutate(bytes, rng);
      std::string text(bytes.begin(), bytes.end());
      // Whatever the JSON layer reads, its compact writer writes back to the same content.
      auto content = core::json::parse_content(text);
      if (content.has_value()) {
        auto again = core::json::parse_content(core::json::to_compact_text(*content));
        EXPECT_TRUE(again.has_value() && *again == *content) << text;
      }
      auto result = Command::deserialize(text);
      if (result.has_value()) {
        ++accepted;
        auto kind = result->kind();
        // The seeds use fieldless kinds, kv_put and kv_get. Accepting another kind would mean that
        // damage had turned one tag into a different one with fields, which is not expected from
        // these seeds.
        EXPECT_TRUE(has_no_fields(kind) || kind == CommandKind::kv_put || kind == CommandKind::kv_get) << text;
      } else {
        EXPECT_FALSE(result.error().message().empty()) << text;
      }
    }
  }
  // Without at least one accepted text, the checks on successful reads would never have run.
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace morvex::executor::command
