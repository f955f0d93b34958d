// Body readers and writers of the space and branch commands, through the
// whole command reader, so that the envelope hands each body over as it
// would in use.
#include <gtest/gtest.h>

#include "core/json/json_writer.h"
#include "executor/command/command.h"
#include "fixtures/command_texts.h"

namespace morvex::executor::command {
namespace {

using test::read_as;
using test::refusal;

using types::kv_branch::PromotionStrategy;

// The record type is deduced from the argument, so one helper serves the space and the branch
// records. The writer is built on the local string and appends to it, so the string must be
// declared first and is returned only after serialize has run. The tests compare this text
// exactly, member order included.
template <class Record>
std::string written(const Record& record) {
  std::string out;
  core::json::JsonWriter writer(out);
  record.serialize(writer);
  return out;
}

// Builds a record by naming its members, for the records that hold just an optional branch and a
// space. Record appears only in the return type, so callers must spell it out. A member other than
// these two would keep its default and go unnoticed here, which is why SpaceDelete, with its force
// flag, is built by position instead.
template <class Record>
Record space_name(std::optional<std::string> branch, std::string space) {
  Record record;
  record.branch = std::move(branch);
  record.space = std::move(space);
  return record;
}

// For the records whose one member is a required branch: get, create and delete. There is no
// absent state here, so an empty string is a name like the others.
template <class Record>
Record branch_name(std::string branch) {
  Record record;
  record.branch = std::move(branch);
  return record;
}

// Merge and preview share the same three members. The strategy has no default argument, so a test
// of the reader's default has to name the value it expects rather than inherit it from the record.
template <class Record>
Record promotion(std::string source, std::string target, PromotionStrategy strategy) {
  Record record;
  record.source = std::move(source);
  record.target = std::move(target);
  record.strategy = strategy;
  return record;
}

// Each record is checked in three ways: equivalent spellings read to one value, the value is
// written in one exact form, and that form reads back to the same value. The exact text matters
// because a reader and writer that changed together would still pass the last check.
TEST(SpaceCommands, ObjectAndArrayFormsReadAndWrittenFormsReadBack) {
  // An absent branch can be spelled four ways: the member left out, the array ending after the
  // tag, or null in either form. All must equal the default record.
  for (const char* text : {R"({"type":"space_list"})", R"(["space_list"])", R"({"type":"space_list","branch":null})",
                           R"(["space_list",null])"}) {
    EXPECT_EQ(read_as<SpaceList>(text, CommandKind::space_list), SpaceList{}) << text;
  }
  // An empty string is a branch that is present, not an absent one. Folding the two together would
  // change which command the caller sent.
  EXPECT_EQ(read_as<SpaceList>(R"(["space_list",""])", CommandKind::space_list), SpaceList{""});

  const auto create = space_name<SpaceCreate>("main", "s");
  // The second text puts the tag between the members, so the body must be read the same whether
  // its members come before or after the type.
  for (const char* text : {R"({"type":"space_create","branch":"main","space":"s"})",
                           R"({"space":"s","type":"space_create","branch":"main"})",
                           R"(["space_create","main","s"])"}) {
    EXPECT_EQ(read_as<SpaceCreate>(text, CommandKind::space_create), create) << text;
  }
  // In the array form position decides the member, so an absent branch before the space needs null
  // as its placeholder. An empty space name is accepted at this level.
  EXPECT_EQ(read_as<SpaceExists>(R"(["space_exists",null,""])", CommandKind::space_exists),
            space_name<SpaceExists>(std::nullopt, ""));

  // Leaving force out must mean false, so a delete is forced only when the text says so. The extra
  // parentheses around the expected record are needed because the macro would otherwise split its
  // arguments at the commas inside the braces.
  EXPECT_EQ(read_as<SpaceDelete>(R"({"type":"space_delete","space":"s"})", CommandKind::space_delete),
            (SpaceDelete{std::nullopt, "s", false}));
  EXPECT_EQ(read_as<SpaceDelete>(R"(["space_delete",null,"s",true])", CommandKind::space_delete),
            (SpaceDelete{std::nullopt, "s", true}));

  // The writer leaves out an absent branch instead of writing null, though the reader takes both.
  EXPECT_EQ(written(SpaceList{}), R"({"type":"space_list"})");
  EXPECT_EQ(written(SpaceList{"b"}), R"({"type":"space_list","branch":"b"})");
  EXPECT_EQ(written(create), R"({"type":"space_create","branch":"main","space":"s"})");
  EXPECT_EQ(written(space_name<SpaceExists>(std::nullopt, "s")), R"({"type":"space_exists","space":"s"})");
  // A false force is left out like an absent branch. The next line shows the opposite ends: an
  // empty branch and a true force are both written, so omission depends on absence or the default,
  // not on emptiness.
  EXPECT_EQ(written(SpaceDelete{std::nullopt, "s", false}), R"({"type":"space_delete","space":"s"})");
  EXPECT_EQ(written(SpaceDelete{"", "s", true}), R"({"type":"space_delete","branch":"","space":"s","force":true})");
  // The two records cover the shortest text, with both optional members left out, and the longest,
  // with all three written.
  for (const SpaceDelete& record : {SpaceDelete{std::nullopt, "s", false}, SpaceDelete{"", "s", true}}) {
    EXPECT_EQ(read_as<SpaceDelete>(written(record), CommandKind::space_delete), record);
  }
  EXPECT_EQ(read_as<SpaceCreate>(written(create), CommandKind::space_create), create);
}

TEST(BranchCommands, ObjectAndArrayFormsReadAndWrittenFormsReadBack) {
  // Only acceptance is checked here, since this command carries no members to compare.
  EXPECT_TRUE(Command::deserialize(R"({"type":"branch_list"})").has_value());
  EXPECT_EQ(read_as<BranchGet>(R"(["branch_get",""])", CommandKind::branch_get), branch_name<BranchGet>(""));
  EXPECT_EQ(read_as<BranchCreate>(R"({"branch":"b","type":"branch_create"})", CommandKind::branch_create),
            branch_name<BranchCreate>("b"));
  EXPECT_EQ(read_as<BranchDelete>(R"(["branch_delete","b"])", CommandKind::branch_delete),
            branch_name<BranchDelete>("b"));

  // The timestamp is last and optional, so the array may stop after the second branch. It may not
  // stop earlier: the refusal table below has the same command with one branch, which fails.
  const BranchDiff diff{"a", "b", std::nullopt};
  for (const char* text : {R"({"type":"branch_diff","branch_a":"a","branch_b":"b"})",
                           R"({"type":"branch_diff","branch_a":"a","branch_b":"b","at_timestamp":null})",
                           R"(["branch_diff","a","b"])", R"(["branch_diff","a","b",null])"}) {
    EXPECT_EQ(read_as<BranchDiff>(text, CommandKind::branch_diff), diff) << text;
  }
  EXPECT_EQ(written(diff), R"({"type":"branch_diff","branch_a":"a","branch_b":"b"})");
  // This is the largest u64, 2^64 - 1. A reader that went through a double would round it to 2^64,
  // so the round trip shows that the digits are kept as an integer.
  const BranchDiff at{"a", "b", 18446744073709551615ull};
  EXPECT_EQ(read_as<BranchDiff>(written(at), CommandKind::branch_diff), at);

  const BranchForkCurrent current{"default", "b1"};
  EXPECT_EQ(read_as<BranchForkCurrent>(R"(["branch_fork_current","default","b1"])", CommandKind::branch_fork_current),
            current);
  EXPECT_EQ(written(current), R"({"type":"branch_fork_current","source":"default","branch":"b1"})");
  // Version 0 is a real version and must be written, unlike a false force, which is dropped. The
  // text read here also gives the members in reverse with the tag last.
  const BranchForkAtVersion version{"s", "b", 0};
  EXPECT_EQ(read_as<BranchForkAtVersion>(R"({"version":0,"branch":"b","source":"s","type":"branch_fork_at_version"})",
                                         CommandKind::branch_fork_at_version),
            version);
  EXPECT_EQ(written(version), R"({"type":"branch_fork_at_version","source":"s","branch":"b","version":0})");
  const BranchForkAtTimestamp timestamp{"s", "b", 18446744073709551615ull};
  EXPECT_EQ(read_as<BranchForkAtTimestamp>(written(timestamp), CommandKind::branch_fork_at_timestamp), timestamp);
  // The round trip above would pass for another spelling of the number that reads back equal, so
  // the digits themselves are checked too.
  EXPECT_EQ(written(timestamp),
            R"({"type":"branch_fork_at_timestamp","source":"s","branch":"b","timestamp":18446744073709551615})");
  EXPECT_EQ(written(branch_name<BranchDelete>("x")), R"({"type":"branch_delete","branch":"x"})");

  // Strict is what both forms give when the strategy is left out. The writer still names it, so
  // the stored text does not depend on the reader's default.
  const auto strict = promotion<BranchMerge>("a", "b", PromotionStrategy::strict);
  EXPECT_EQ(read_as<BranchMerge>(R"({"type":"branch_merge","source":"a","target":"b"})", CommandKind::branch_merge),
            strict);
  EXPECT_EQ(read_as<BranchMerge>(R"(["branch_merge","a","b"])", CommandKind::branch_merge), strict);
  EXPECT_EQ(written(strict), R"({"type":"branch_merge","source":"a","target":"b","strategy":"strict"})");
  const auto wins = promotion<BranchPreview>("a", "b", PromotionStrategy::source_wins);
  // A strategy may be a plain string or a map with one key, whose value must be empty: null or {}
  // will do. An empty array there is refused in the table below.
  for (const char* text : {R"({"strategy":"source_wins","target":"b","type":"branch_preview","source":"a"})",
                           R"({"type":"branch_preview","source":"a","target":"b","strategy":{"source_wins":null}})",
                           R"({"type":"branch_preview","source":"a","target":"b","strategy":{"source_wins":{}}})",
                           R"(["branch_preview","a","b","source_wins"])"}) {
    EXPECT_EQ(read_as<BranchPreview>(text, CommandKind::branch_preview), wins) << text;
  }
  EXPECT_EQ(read_as<BranchPreview>(written(wins), CommandKind::branch_preview), wins);
}

// Bodies are read from left to right and the first fault decides the message. A missing member is
// reported only once the object ends: a branch_diff without branch_b but with at_timestamp twice
// is refused for the repeat.
TEST(SpaceAndBranchCommands, BadBodiesAreRefusedWithTheReaderMessages) {
  struct Case {
    const char* text;
    // For a short array the length is the position of the first required element not found, not
    // the count given: ["space_delete"] says 1, because the absent branch is allowed and space is
    // not, while ["branch_get"] says 0. For a surplus it is the true count without the tag, so
    // ["space_list","a","b"] says 2.
    const char* message;
  } cases[] = {
      // space commands
      {R"({"type":"space_list","space":"s"})", "unknown field `space`, expected `branch`"},
      {R"(["space_list","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"({"type":"space_list","branch":7})", "invalid type: integer `7`, expected a string"},
      {R"({"type":"space_create","branch":"b"})", "missing field `space`"},
      {R"(["space_create"])", "invalid length 1, expected struct variant Command::SpaceCreate with 2 elements"},
      {R"(["space_create","s"])", "invalid length 1, expected struct variant Command::SpaceCreate with 2 elements"},
      {R"(["space_create",null,"s","x"])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["space_exists"])", "invalid length 1, expected struct variant Command::SpaceExists with 2 elements"},
      {R"({"type":"space_exists","Space":"s","space":"s"})", "unknown field `Space`, expected `branch` or `space`"},
      {R"({"type":"space_exists","branch":null,"branch":"b","space":"s"})", "duplicate field `branch`"},
      {R"({"type":"space_create","space":null})", "invalid type: null, expected a string"},
      {R"({"type":"space_create","space":7})", "invalid type: integer `7`, expected a string"},
      {R"(["space_delete"])", "invalid length 1, expected struct variant Command::SpaceDelete with 3 elements"},
      {R"(["space_delete",null,"s",true,1])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"space_delete","space":"s","force":null})", "invalid type: null, expected a boolean"},
      {R"(["space_delete",null,"s",null])", "invalid type: null, expected a boolean"},
      {R"({"type":"space_delete","space":"s","force":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"type":"space_delete","x":1})", "unknown field `x`, expected one of `branch`, `space`, `force`"},
      {R"({"type":"space_delete","space":"s","force":true,"force":true})", "duplicate field `force`"},
      // lookup and create
      {R"({"type":"branch_list","x":1})", "unknown field `x`, there are no fields"},
      {R"(["branch_list",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"branch_get"})", "missing field `branch`"},
      {R"(["branch_get"])", "invalid length 0, expected struct variant Command::BranchGet with 1 element"},
      {R"(["branch_create","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"({"type":"branch_create","Branch":"b"})", "unknown field `Branch`, expected `branch`"},
      {R"({"type":"branch_get","branch":"a","branch":"a"})", "duplicate field `branch`"},
      {R"({"type":"branch_diff"})", "missing field `branch_a`"},
      {R"({"type":"branch_diff","branch_a":"a","at_timestamp":null,"at_timestamp":1})",
       "duplicate field `at_timestamp`"},
      {R"(["branch_diff","a"])", "invalid length 1, expected struct variant Command::BranchDiff with 3 elements"},
      {R"(["branch_diff","a","b",1,2])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"branch_diff","branch_a":"a","branch_b":"b","at_timestamp":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"branch_diff","branch_a":"a","branch_b":"b","at_timestamp":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"branch_diff","branch_a":"a","branch_b":"b","x":1})",
       "unknown field `x`, expected one of `branch_a`, `branch_b`, `at_timestamp`"},
      // forks
      {R"({"type":"branch_fork_at_version","source":"a","branch":"b"})", "missing field `version`"},
      {R"({"type":"branch_fork_at_version"})", "missing field `source`"},
      {R"({"type":"branch_fork_current","source":"a","branch":"b","space":"s"})",
       "unknown field `space`, expected `source` or `branch`"},
      {R"({"type":"branch_fork_at_version","x":1})", "unknown field `x`, expected one of `source`, `branch`, `version`"},
      {R"({"type":"branch_fork_at_timestamp","x":1})",
       "unknown field `x`, expected one of `source`, `branch`, `timestamp`"},
      {R"({"type":"branch_fork_current","source":"a","branch":"b","branch":"b"})", "duplicate field `branch`"},
      {R"({"type":"branch_fork_at_version","source":"a","branch":"b","version":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"branch_fork_at_version","source":"a","branch":"b","version":1.0})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"type":"branch_fork_at_timestamp","source":"a","branch":"b","timestamp":"7"})",
       R"(invalid type: string "7", expected u64)"},
      {R"({"type":"branch_fork_current","source":null,"branch":"b"})", "invalid type: null, expected a string"},
      {R"(["branch_fork_current","a"])",
       "invalid length 1, expected struct variant Command::BranchForkCurrent with 2 elements"},
      {R"(["branch_fork_at_version","a","b"])",
       "invalid length 2, expected struct variant Command::BranchForkAtVersion with 3 elements"},
      {R"(["branch_fork_at_timestamp","a","b",1,2])", "invalid length 4, expected 3 elements in sequence"},
      // delete, merge, preview
      {R"({"type":"branch_delete","branch":"x","force":true})", "unknown field `force`, expected `branch`"},
      {R"({"type":"branch_delete","branch":null})", "invalid type: null, expected a string"},
      {R"(["branch_delete"])", "invalid length 0, expected struct variant Command::BranchDelete with 1 element"},
      {R"(["branch_delete","x","y"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["branch_delete",5,"y"])", "invalid type: integer `5`, expected a string"},
      {R"({"type":"branch_merge"})", "missing field `source`"},
      {R"({"type":"branch_merge","target":"b"})", "missing field `source`"},
      {R"({"type":"branch_merge","source":"a"})", "missing field `target`"},
      {R"({"type":"branch_merge","source":"a","source":"b","target":"c"})", "duplicate field `source`"},
      {R"({"type":"branch_merge","source":"a","target":"b","x":1})",
       "unknown field `x`, expected one of `source`, `target`, `strategy`"},
      {R"(["branch_merge","a"])", "invalid length 1, expected struct variant Command::BranchMerge with 3 elements"},
      {R"(["branch_preview"])", "invalid length 0, expected struct variant Command::BranchPreview with 3 elements"},
      {R"(["branch_merge","a","b","strict","x"])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"branch_merge","source":"a","target":"b","strategy":null})",
       "invalid type: null, expected string or map"},
      {R"(["branch_preview","a","b",null])", "invalid type: null, expected string or map"},
      {R"({"type":"branch_merge","source":"a","target":"b","strategy":"Strict"})",
       "unknown variant `Strict`, expected `strict` or `source_wins`"},
      {R"({"type":"branch_merge","source":"a","target":"b","strategy":0})",
       "invalid type: integer `0`, expected string or map"},
      {R"({"type":"branch_merge","source":"a","target":"b","strategy":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"branch_merge","source":"a","target":"b","strategy":{"strict":null,"source_wins":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"branch_preview","source":"a","target":"b","strategy":{"source_wins":[]}})",
       "invalid type: sequence, expected unit"},
      // A value is refused where it stands: before a later unknown key, repeat or surplus element.
      {R"({"type":"space_create","space":7,"x":1})", "invalid type: integer `7`, expected a string"},
      {R"({"type":"space_create","x":1,"space":7})", "unknown field `x`, expected `branch` or `space`"},
      {R"({"type":"branch_fork_at_version","version":-1,"version":1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"branch_merge","strategy":0,"bad":1})", "invalid type: integer `0`, expected string or map"},
      {R"({"type":"space_delete","force":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"space_delete","x":1})", "unknown field `x`, expected one of `branch`, `space`, `force`"},
      {R"(["space_delete",null,7,true,1])", "invalid type: integer `7`, expected a string"},
  };
  // Messages are compared whole, so the names listed, their order and the wording count: one name
  // stands alone, two are joined by "or", three follow "one of". A new member on a command
  // therefore changes several rows. The text is printed on failure because the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace morvex::executor::command
