/*
 * Checks the JSON form of ModelInfo and of ModelTask: the text written, the value tree, and the
 * result or message for a wide range of inputs. Records go out by two routes, a writer that keeps
 * declaration order and a value tree that sorts its keys, and must come back equal from both. The
 * large table runs each text through buffered content and through a parsed tree. Where the two
 * readers disagree, the row states both outcomes, so the differences are expected behaviour and
 * not tolerated noise.
 */
#include "inference/registry/model_info.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "inference/registry/model_task.h"

namespace morvex::inference::registry {
namespace model_info_test {
namespace {

namespace json = core::json;

// Initialised by position, so the values depend on the member order of ModelInfo. Swapping two
// members of the same type, such as is_local and runnable, would still compile and show up only as
// failing comparisons.
ModelInfo local_embedder() {
  return ModelInfo{"nomic-embed", ModelTask::embed, "nomic-bert", "F16", 768, true, false,
                   std::filesystem::path("/models/nomic-embed.F16.gguf"), 274290560, "nomic-ai/nomic-embed-gguf"};
}

constexpr std::string_view kLocalEmbedderText =
    R"({"name":"nomic-embed","task":"embed","architecture":"nomic-bert","default_quant":"F16","embedding_dim":768,)"
    R"("is_local":true,"runnable":false,"local_path":"/models/nomic-embed.F16.gguf","size_bytes":274290560,)"
    R"("hf_repo":"nomic-ai/nomic-embed-gguf"})";

std::string compact(const ModelInfo& info) {
  std::string text;
  json::JsonWriter writer(text);
  info.serialize(writer);
  return text;
}

// "ok: <written back>" or the refusal, read from buffered content and from a
// value tree of the same text; where the two differ, "forms differ: <buffered> | <tree>".
std::string read_in_both_forms(std::string_view text) {
  auto content = json::parse_content(text);
  auto tree = json::parse_value_tree(text);
  // Without a successful parse in both forms there is nothing to compare, and the fixed text keeps
  // a malformed row from looking like a refusal.
  if (!content || !tree) return "parse failed";
  auto buffered = ModelInfo::deserialize(*content);
  auto from_tree = ModelInfo::deserialize(*tree);
  std::string buffered_text = buffered ? "ok: " + compact(*buffered) : buffered.error().message();
  std::string tree_text = from_tree ? "ok: " + compact(*from_tree) : from_tree.error().message();
  // Disagreement is returned as text instead of failing here, which lets table rows expect it.
  if (buffered_text != tree_text) return "forms differ: " + buffered_text + " | " + tree_text;
  return buffered_text;
}

TEST(ModelInfoTest, WritesEveryMemberInDeclarationOrderAndReadsItBack) {
  const ModelInfo local = local_embedder();
  EXPECT_EQ(compact(local), kLocalEmbedderText);
  // The tree sorts its keys, so architecture comes first and task last, unlike the writer's order
  // checked above.
  EXPECT_EQ(json::to_compact_text(local.to_value_tree()),
            R"({"architecture":"nomic-bert","default_quant":"F16","embedding_dim":768,"hf_repo":)"
            R"("nomic-ai/nomic-embed-gguf","is_local":true,"local_path":"/models/nomic-embed.F16.gguf","name":)"
            R"("nomic-embed","runnable":false,"size_bytes":274290560,"task":"embed"})");

  // A model whose file is not on disk still writes `local_path`, as null.
  const ModelInfo remote{"tinyllama", ModelTask::generate, "llama", "Q4_K_M", 0, false, false, std::nullopt,
                         18446744073709551615u, "TheBloke/TinyLlama-GGUF"};
  // 18446744073709551615 is 2^64 - 1, the largest 64-bit unsigned value. It would come out changed
  // if size_bytes passed through a signed integer or a double.
  EXPECT_EQ(compact(remote),
            R"({"name":"tinyllama","task":"generate","architecture":"llama","default_quant":"Q4_K_M",)"
            R"("embedding_dim":0,"is_local":false,"runnable":false,"local_path":null,)"
            R"("size_bytes":18446744073709551615,"hf_repo":"TheBloke/TinyLlama-GGUF"})");

  // The remote record takes the null local_path and the largest size through both routes, and the
  // local one takes a real path.
  for (const ModelInfo& info : {local, remote}) {
    auto content = json::parse_content(compact(info));
    ASSERT_TRUE(content.has_value());
    auto from_text = ModelInfo::deserialize(*content);
    ASSERT_TRUE(from_text.has_value()) << from_text.error().message();
    EXPECT_EQ(*from_text, info);
    auto from_tree = ModelInfo::deserialize(info.to_value_tree());
    ASSERT_TRUE(from_tree.has_value()) << from_tree.error().message();
    EXPECT_EQ(*from_tree, info);
  }
}

TEST(ModelInfoTest, ReadsObjectsAndArraysAndRefusesWithTheReadersTexts) {
  const std::string ok = "ok: " + std::string(kLocalEmbedderText);
  // Shared result of several rows. The prefix `ok: {"name":"` is 13 characters long, so index 13
  // holds the n of the name; the duplicate-name row swaps just that character for m by joining
  // substr(0, 13), "m" and substr(14).
  const std::string absent_path =
      R"(ok: {"name":"n","task":"rank","architecture":"a","default_quant":"q","embedding_dim":0,"is_local":false,)"
      R"("runnable":false,"local_path":null,"size_bytes":1,"hf_repo":"r"})";
  // The members of `absent_path` without `local_path`, ahead of a key-specific tail.
  const std::string head = R"({"name":"n","task":"rank","architecture":"a","default_quant":"q","embedding_dim":0,)"
                           R"("is_local":false,"runnable":false,"size_bytes":1,"hf_repo":"r")";
  // Ten values in declaration order, with null at index 7 for local_path. Brackets are added by
  // the rows, which lets one of them append an eleventh value.
  const std::string row = R"("n","rank","a","q",0,false,false,null,1,"r")";
  // Values are checked as they are read and missing members afterwards, so {"size_bytes":-1}
  // reports the bad number although name is missing too. Duplicates show the two forms apart: with
  // a second embedding_dim of -1, buffered content stops at the repeated key, while the tree has
  // kept just the -1 and refuses its value. An object may omit local_path, but an array may not,
  // since its places count. {"rank":{}} passes as a unit value in buffered content and is refused
  // in a tree.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {std::string(kLocalEmbedderText), ok},
      // Members in any order; undeclared ones skipped whatever their value.
      {R"({"hf_repo":"r","size_bytes":1,"foo":{"x":[1]},"runnable":false,"is_local":false,"embedding_dim":0,)"
       R"("default_quant":"q","architecture":"a","task":"rank","name":"n","":null})",
       absent_path},
      // `local_path` missing and null read alike.
      {head + "}", absent_path},
      {head + R"(,"local_path":null})", absent_path},
      {"[" + row + "]", absent_path},
      // A member given twice: buffered text holds both, a value tree only the last.
      {head + R"(,"name":"m"})",
       "forms differ: duplicate field `name` | " + absent_path.substr(0, 13) + "m" + absent_path.substr(14)},
      // Missing members, the first in declaration order named.
      {R"({"task":"rank","architecture":"a"})", "missing field `name`"},
      {R"({"name":"n","task":"rank","architecture":"a","default_quant":"q","embedding_dim":0,"is_local":false,)"
       R"("runnable":false,"size_bytes":1})",
       "missing field `hf_repo`"},
      // A wrongly typed value wins over a missing member.
      {R"({"size_bytes":-1})", "invalid value: integer `-1`, expected u64"},
      {head + R"(,"embedding_dim":-1})", "forms differ: duplicate field `embedding_dim` | "
                                         "invalid value: integer `-1`, expected usize"},
      {R"({"embedding_dim":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"embedding_dim":1.5})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"embedding_dim":"8"})", R"(invalid type: string "8", expected usize)"},
      {R"({"size_bytes":2.0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"is_local":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"local_path":5})", "invalid type: integer `5`, expected a string"},
      // The task: a name, or a one-key object whose value is null.
      {R"({"task":"Generate"})", "unknown variant `Generate`, expected one of `embed`, `generate`, `rank`"},
      {R"({"task":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"task":null})", "invalid type: null, expected string or map"},
      {R"({"task":{"embed":null,"rank":null}})", "invalid value: map, expected map with a single key"},
      {R"({"task":{"chat":null}})", "unknown variant `chat`, expected one of `embed`, `generate`, `rank`"},
      {R"({"task":{"rank":1}})", "invalid type: integer `1`, expected unit"},
      {R"(["n",{"rank":null},"a","q",0,false,false,null,1,"r"])", absent_path},
      {R"(["n",{"rank":{}},"a","q",0,false,false,null,1,"r"])",
       "forms differ: " + absent_path + " | invalid type: map, expected unit"},
      // Arrays: every place required, elements read in order before the length counts.
      {R"(["n","rank","a","q",0,false,false])", "invalid length 7, expected struct ModelInfo with 10 elements"},
      {R"(["n","rank","a","q",0,false,false,null,1])",
       "invalid length 9, expected struct ModelInfo with 10 elements"},
      {"[]", "invalid length 0, expected struct ModelInfo with 10 elements"},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {"[" + row + ",0]",
       "forms differ: invalid length 11, expected 10 elements in sequence | "
       "invalid length 11, expected fewer elements in array"},
      // Anything else is not a ModelInfo.
      {"null", "invalid type: null, expected struct ModelInfo"},
      {R"("nomic-embed")", R"(invalid type: string "nomic-embed", expected struct ModelInfo)"},
      {"7", "invalid type: integer `7`, expected struct ModelInfo"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the input text identifies the row
  // that failed.
  for (const Case& c : cases) EXPECT_EQ(read_in_both_forms(c.text), c.expected) << c.text;
}

TEST(ModelTaskTest, NamesAreTheWrittenForm) {
  // Every task checked here must give the same spelling in name and write_model_task, and
  // read_model_task must turn it back into the same task.
  for (ModelTask task : {ModelTask::embed, ModelTask::generate, ModelTask::rank}) {
    std::string text;
    json::JsonWriter writer(text);
    write_model_task(writer, task);
    EXPECT_EQ(text, "\"" + std::string(name(task)) + "\"");
    // The content is built directly from the name, so this checks the reader without involving the
    // JSON parser.
    auto back = read_model_task(json::JsonContent::string(std::string(name(task))));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, task);
  }
  // The loop compares the functions with one another and would pass if they shared a wrong
  // spelling; this ties one name to a literal.
  EXPECT_EQ(name(ModelTask::generate), "generate");
}

}  // namespace
}  // namespace model_info_test
}  // namespace morvex::inference::registry
