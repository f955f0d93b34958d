// The catalogue and the model registry over a real models directory: name,
// alias and quantization lookups (colon names included), which files count
// as present, the two listings, the models directory from the environment,
// a failing probe, and the size texts.
#include "inference/registry/model_registry.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "fixtures/scoped_env.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::inference::registry {
namespace {

void place(const std::filesystem::path& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'g');
}

struct LookupCase {
  const char* name;
  const char* row;    // nullptr: not found
  const char* quant;  // nullptr: unknown quantization of `row`
};

TEST(ModelRegistry, LooksUpNamesAliasesAndQuantizations) {
  const std::vector<LookupCase> cases{
      {"All-MiniLM", "miniLM", "f16"},
      {" miniLM", nullptr, nullptr},
      {"qwen3:8b", "qwen3:8b", "q4_k_m"},
      {"qwen3:8b:Q8_0", "qwen3:8b", "q8_0"},
      {"qwen3:8b:", "qwen3:8b", "q4_k_m"},
      {"QWEN3-1.7B", "qwen3:1.7b", "q8_0"},
      {"tinyllama:q8_0", "tinyllama", "q8_0"},
      {"tinyllama:q5_k_m", "tinyllama", nullptr},
      {"tinyllama:", "tinyllama", "q4_k_m"},
      {"tiny-llama:Q4_K_M:", "tinyllama", "q4_k_m"},
      {"gpt2:Q8_0", "gpt2", "q8_0"},
      {"llama3.1:8b:q6_k", "llama3.1:8b", "q6_k"},
      {"qwen3", nullptr, nullptr},
      {"a:b:c:d", nullptr, nullptr},
      {"qwen3:8b:q8_0:x", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  morvex::testing::ScopedTempDir dir;
  const ModelRegistry registry(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = registry.lookup(c.name);
    ASSERT_TRUE(found.has_value());
    if (c.row == nullptr) {
      EXPECT_TRUE(std::holds_alternative<CatalogNotFound>(*found));
    } else if (c.quant == nullptr) {
      ASSERT_TRUE(std::holds_alternative<CatalogUnknownQuant>(*found));
      EXPECT_EQ(std::get<CatalogUnknownQuant>(*found).entry->name, c.row);
    } else {
      ASSERT_TRUE(std::holds_alternative<CatalogFound>(*found));
      const auto& hit = std::get<CatalogFound>(*found);
      EXPECT_EQ(hit.entry->name, c.row);
      EXPECT_EQ(hit.quant->quant, c.quant);
      EXPECT_EQ(hit.path, dir.path() / hit.quant->file);
      EXPECT_FALSE(hit.present);
    }
  }
}

TEST(ModelRegistry, CountsOnlyNonEmptyRegularFilesAsLocal) {
  morvex::testing::ScopedTempDir dir;
  const ModelRegistry registry(dir.path());
  place(dir.path() / "Meta-Llama-3.1-8B-Instruct-Q8_0.gguf", 3);
  place(dir.path() / "all-MiniLM-L6-v2.F16.gguf", 0);
  std::filesystem::create_directory(dir.path() / "gpt2.Q8_0.gguf");
  place(dir.path() / "tinyllama-1.1b-chat-v1.0.Q4_K_M.gguf", 1);
  place(dir.path() / "tinyllama-1.1b-chat-v1.0.Q8_0.gguf", 1);

  const auto local = registry.list_local();
  ASSERT_EQ(local.size(), 2u);
  EXPECT_EQ(local[0].name, "tinyllama");
  EXPECT_EQ(local[0].size_bytes, 670000000u);
  EXPECT_EQ(local[0].local_path, dir.path() / "tinyllama-1.1b-chat-v1.0.Q4_K_M.gguf");
  EXPECT_EQ(local[1].name, "llama3.1:8b");
  EXPECT_EQ(local[1].size_bytes, 8100000000u);
  EXPECT_EQ(local[1].local_path, dir.path() / "Meta-Llama-3.1-8B-Instruct-Q8_0.gguf");
  EXPECT_TRUE(local[1].is_local);
  EXPECT_FALSE(local[1].runnable);

  const auto all = registry.list_available();
  ASSERT_EQ(all.size(), 11u);
  std::vector<std::string> names;
  for (const auto& info : all) names.push_back(info.name);
  EXPECT_EQ(names, (std::vector<std::string>{"miniLM", "nomic-embed", "bge-m3", "gemma-embed", "gpt2", "tinyllama",
                                             "qwen3:1.7b", "gemma3:1b", "phi3.5", "llama3.1:8b", "qwen3:8b"}));
  // The empty file and the directory are not local; the default quant of llama is not on disk.
  EXPECT_FALSE(all[0].is_local);
  EXPECT_FALSE(all[0].local_path.has_value());
  EXPECT_FALSE(all[4].is_local);
  EXPECT_FALSE(all[9].is_local);
  EXPECT_EQ(all[1].embedding_dim, 768u);
  EXPECT_EQ(all[1].architecture, "nomic-bert");
  EXPECT_EQ(all[1].hf_repo, "quennix-org/nomic-embed-text-v1.5-GGUF");
  EXPECT_EQ(all[4].default_quant, "q8_0");
  EXPECT_EQ(all[4].size_bytes, 178000000u);

  auto empty = registry.lookup("all-minilm");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(std::get<CatalogFound>(*empty).present);
  auto there = registry.lookup("llama3.1:8b:q8_0");
  ASSERT_TRUE(there.has_value());
  EXPECT_TRUE(std::get<CatalogFound>(*there).present);
  // An unknown quantization describes the row's first file.
  EXPECT_EQ(registry.entry_to_info(*find_entry("phi3.5"), "q2").size_bytes, 2400000000u);
}

TEST(ModelRegistry, AFailingProbeIsAnIoErrorOnlyForLookups) {
  morvex::testing::ScopedTempDir dir;
  std::filesystem::create_symlink("Qwen3-8B-Q4_K_M.gguf", dir.path() / "Qwen3-8B-Q4_K_M.gguf");
  const ModelRegistry registry(dir.path());
  auto failed = registry.lookup("qwen3:8b");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "inference.io_failure");
  EXPECT_TRUE(failed.error().message().starts_with("cannot read " + (dir.path() / "Qwen3-8B-Q4_K_M.gguf").string() + ": "))
      << failed.error().message();
  EXPECT_FALSE(registry.list_available()[10].is_local);
  EXPECT_TRUE(registry.list_local().empty());
  // A path through a file is "not a directory": absent, not an error.
  place(dir.path() / "file", 1);
  auto through = probe_model_file(dir.path() / "file" / "x.gguf");
  ASSERT_TRUE(through.has_value());
  EXPECT_FALSE(through->has_value());
  // A missing models directory makes everything absent.
  const ModelRegistry nowhere(dir.path() / "missing");
  EXPECT_TRUE(nowhere.list_local().empty());
}

TEST(ModelRegistry, FindsTheModelsDirectoryInTheEnvironment) {
  {
    morvex::testing::ScopedEnv dir("MORVEX_MODELS_DIR", "/srv/models");
    EXPECT_EQ(ModelRegistry::from_environment().models_dir(), "/srv/models");
  }
  {
    morvex::testing::ScopedEnv dir("MORVEX_MODELS_DIR", "");
    EXPECT_EQ(ModelRegistry::from_environment().models_dir(), "");
  }
  morvex::testing::ScopedEnv unset("MORVEX_MODELS_DIR", nullptr);
  {
    morvex::testing::ScopedEnv home("HOME", "/home/d");
    EXPECT_EQ(ModelRegistry::from_environment().models_dir(), std::filesystem::path("/home/d/.morvex/models"));
  }
  morvex::testing::ScopedEnv no_home("HOME", nullptr);
  {
    morvex::testing::ScopedEnv profile("USERPROFILE", "/users/p");
    EXPECT_EQ(ModelRegistry::from_environment().models_dir(), std::filesystem::path("/users/p/.morvex/models"));
  }
  morvex::testing::ScopedEnv no_profile("USERPROFILE", nullptr);
  EXPECT_EQ(ModelRegistry::from_environment().models_dir(), std::filesystem::path(".morvex/models"));
}

TEST(ModelRegistry, WritesSizesInTheLargestUnitThatReachesOne) {
  const std::vector<std::pair<uint64_t, const char*>> cases{
      {45000000, "45 MB"}, {1100000000, "1.1 GB"}, {670000000, "670 MB"}, {2000000000, "2 GB"}, {1500, "1.5 kB"},
      {949, "949 B"},      {950, "1 kB"},          {999999, "1 MB"},      {0, "0 B"},          {8100000000, "8.1 GB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

}  // namespace
}  // namespace morvex::inference::registry
