// The page's shell recipe exports every variable the hub and inference
// examples read (the reference tool runs them with nothing else), and the
// recipe reader takes exports as a shell would or says why it cannot.
#include "executor/reference/example_environment.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "executor/reference/command_reference.h"
#include "inference/settings/provider_kind.h"

namespace morvex::executor::reference {
namespace {

// The expected names are gathered from the provider functions and not written out here, so a
// variable added for a provider fails this test until the recipe exports it.
TEST(ExampleEnvironment, ThePagesRecipeExportsTheHubAndEveryCloudProvidersVariables) {
  auto exports = read_recipe_exports(build_command_reference({}));
  ASSERT_TRUE(exports.has_value()) << exports.error();
  std::set<std::string> exported;
  for (const ExampleVariable& variable : *exports) {
    EXPECT_TRUE(exported.insert(variable.name).second) << variable.name << " is exported twice";
    EXPECT_FALSE(variable.value.empty()) << variable.name;
  }
  std::vector<std::string> needed = {"MORVEX_HUB_URL"};
  // The index doubles as the enumerator's value, so kProviderKindNames must stay in step with
  // ProviderKind. A provider without a key or URL variable adds nothing to the list.
  for (size_t at = 0; at < inference::settings::kProviderKindNames.size(); ++at) {
    const auto provider = static_cast<inference::settings::ProviderKind>(at);
    if (auto key = inference::settings::key_variable(provider)) needed.emplace_back(*key);
    if (auto url = inference::settings::base_url_variable(provider)) needed.emplace_back(*url);
  }
  // One hub variable and 3 x 2 provider variables make 7. A new cloud provider changes this number
  // as well as the recipe.
  ASSERT_EQ(needed.size(), 7u) << "the hub and three cloud providers, two variables each";
  for (const std::string& name : needed) EXPECT_TRUE(exported.contains(name)) << name << " is not exported";
  // What the tool clears before it applies the recipe is the same set.
  const std::vector<std::string> cleared = needed_example_variables();
  // Compared as sets, so order does not matter, but an extra or a lacking name does.
  EXPECT_EQ(std::set<std::string>(cleared.begin(), cleared.end()), std::set<std::string>(needed.begin(), needed.end()));
}

// Only the first shell block counts, so LATER is left out. Lines that are not exports are passed
// over, one export may set several variables, and the space inside `<hub URL>` does not split the
// value.
TEST(ExampleEnvironment, RecipeExportsAreReadWordByWordAndFilled) {
  const std::string page =
      "text\n\n```sh\nrun something   # not an export\n"
      "export A_URL=<hub URL> B_URL=<provider URL>/v1\nexport  KEY=sk-any\n```\n\n```sh\nexport LATER=1\n```\n";
  auto exports = read_recipe_exports(page);
  ASSERT_TRUE(exports.has_value()) << exports.error();
  EXPECT_EQ(*exports, (std::vector<ExampleVariable>{
                          {"A_URL", "<hub URL>"}, {"B_URL", "<provider URL>/v1"}, {"KEY", "sk-any"}}));
  // The hub's URL is the second argument and the provider's the third. Only the placeholder is
  // replaced, so the `/v1` after it stays.
  EXPECT_EQ(filled("<provider URL>/v1", "http://127.0.0.1:1", "http://127.0.0.1:2"), "http://127.0.0.1:2/v1");
  EXPECT_EQ(filled("<hub URL>", "http://127.0.0.1:1", "http://127.0.0.1:2"), "http://127.0.0.1:1");

  // One bad word refuses the whole recipe, even after a good one: `A=1 B` gives an error and not a
  // list with A alone. A word needs a name before its `=`.
  const struct {
    const char* page;
    const char* refusal;
  } refused[] = {
      {"no recipe here\n", "the page has no shell recipe"},
      {"```sh\nexport A=1\n", "the page's shell recipe is not closed"},
      {"```sh\nmake it\n```\n", "the page's shell recipe exports nothing"},
      {"```sh\nexport A=1 B\n```\n", "the recipe exports `B`, which sets no value"},
      {"```sh\nexport =1\n```\n", "the recipe exports `=1`, which sets no value"},
  };
  for (const auto& c : refused) {
    auto read = read_recipe_exports(c.page);
    ASSERT_FALSE(read.has_value()) << c.page;
    EXPECT_EQ(read.error(), c.refusal);
  }
}

}  // namespace
}  // namespace morvex::executor::reference
