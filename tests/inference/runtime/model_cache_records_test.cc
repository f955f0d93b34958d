#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "fixtures/wire_round_trip.h"
#include "inference/runtime/model_cache_records.h"

namespace morvex::inference::runtime {
namespace model_cache_records_test {
namespace {

namespace cj = core::json;
using morvex::testing::wire_read_both_ways;
using morvex::testing::wire_text_of;

struct Case {
  std::string_view text;
  std::string_view expected;  // "ok: <written back>", the refusal, or "<buffered> | <tree>"
};

TEST(ModelCacheRecords, CacheStatusReadsInBothFormsAndWritesEveryList) {
  EXPECT_EQ(wire_text_of(ModelCacheStatus{}), R"({"generation_models":[],"embedding_models":[],"ranking_models":[]})");
  const ModelCacheStatus status{{"gpt-4o"}, {"bge-small", "e5"}, {}};
  EXPECT_EQ(cj::to_compact_text(status.to_value_tree()),
            R"({"embedding_models":["bge-small","e5"],"generation_models":["gpt-4o"],"ranking_models":[]})");

  const Case cases[] = {
      {R"({"generation_models":[],"embedding_models":[],"ranking_models":[]})",
       R"(ok: {"generation_models":[],"embedding_models":[],"ranking_models":[]})"},
      {R"({"ranking_models":["r"],"loaded":{"x":[1]},"embedding_models":["e"],"generation_models":["g"]})",
       R"(ok: {"generation_models":["g"],"embedding_models":["e"],"ranking_models":["r"]})"},
      {R"([["g"],["e"],["r"]])", R"(ok: {"generation_models":["g"],"embedding_models":["e"],"ranking_models":["r"]})"},
      {R"([["g"],["e"]])", "invalid length 2, expected struct ModelCacheStatus with 3 elements"},
      {R"([[],[],[],[]])",
       "invalid length 4, expected 3 elements in sequence | invalid length 4, expected fewer elements in array"},
      {R"({"generation_models":[],"ranking_models":[]})", "missing field `embedding_models`"},
      {R"({"generation_models":[],"embedding_models":null,"ranking_models":[]})",
       "invalid type: null, expected a sequence"},
      {R"({"generation_models":[1],"embedding_models":[],"ranking_models":[]})",
       "invalid type: integer `1`, expected a string"},
      // A value tree keeps the last of a repeated key.
      {R"({"generation_models":[],"generation_models":["g"],"embedding_models":[],"ranking_models":[]})",
       R"(duplicate field `generation_models` | ok: {"generation_models":["g"],"embedding_models":[],"ranking_models":[]})"},
      {R"(true)", "invalid type: boolean `true`, expected struct ModelCacheStatus"},
  };
  for (const auto& c : cases) EXPECT_EQ(wire_read_both_ways<ModelCacheStatus>(c.text), c.expected) << c.text;
}

// "ok: <text written back>" or the refusal; "<buffered> | <tree>" when the roads differ.
std::string read_pull_both_ways(std::string_view text) {
  auto content = cj::parse_content(text);
  auto tree = cj::parse_value_tree(text);
  if (!content || !tree) return "parse failed";
  const auto describe = [](const Result<PullModelOutput, cj::JsonReadError>& read) -> std::string {
    if (!read) return read.error().message();
    std::string written;
    cj::JsonWriter writer(written);
    if (!read->serialize(writer)) return "not written";
    auto again = cj::parse_content(written);
    if (!again) return "written text does not parse: " + written;
    auto from_text = PullModelOutput::deserialize(*again);
    if (!from_text || !(*from_text == *read)) return "text does not read back: " + written;
    auto as_tree = read->to_value_tree();
    if (!as_tree) return "no value tree";
    auto from_tree = PullModelOutput::deserialize(*as_tree);
    if (!from_tree || !(*from_tree == *read)) return "value tree does not read back";
    return "ok: " + written;
  };
  const std::string buffered = describe(PullModelOutput::deserialize(*content));
  const std::string from_tree = describe(PullModelOutput::deserialize(*tree));
  return buffered == from_tree ? buffered : buffered + " | " + from_tree;
}

TEST(ModelCacheRecords, PullOutputReadsInBothFormsAndCarriesThePathAsText) {
  const Case cases[] = {
      {R"({"model":"bge-small","path":"/m/bge.gguf"})", R"(ok: {"model":"bge-small","path":"/m/bge.gguf"})"},
      {R"({"path":"/m/x","size":3,"model":"x"})", R"(ok: {"model":"x","path":"/m/x"})"},
      {R"(["bge-small","/m/bge.gguf"])", R"(ok: {"model":"bge-small","path":"/m/bge.gguf"})"},
      {R"(["bge-small"])", "invalid length 1, expected struct PullModelOutput with 2 elements"},
      {R"(["a","b","c"])",
       "invalid length 3, expected 2 elements in sequence | invalid length 3, expected fewer elements in array"},
      {R"({"model":"x"})", "missing field `path`"},
      {R"({"model":"x","path":7})", "invalid type: integer `7`, expected path string"},
      {R"({"model":null,"path":"/p"})", "invalid type: null, expected a string"},
      {R"({"model":"x","model":"y","path":"/p"})", R"(duplicate field `model` | ok: {"model":"y","path":"/p"})"},
      {R"("x")", "invalid type: string \"x\", expected struct PullModelOutput"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_pull_both_ways(c.text), c.expected) << c.text;
}

TEST(ModelCacheRecords, APathThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
  const PullModelOutput output{"m", std::filesystem::path(std::string("/models/\xff\xfe.gguf"))};
  std::string written;
  cj::JsonWriter writer(written);
  auto status = output.serialize(writer);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "path contains invalid UTF-8 characters");
  EXPECT_EQ(written, "");
  auto tree = output.to_value_tree();
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().message, "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace model_cache_records_test
}  // namespace morvex::inference::runtime
