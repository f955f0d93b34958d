// The variables the command reference's hub and inference examples run
// under, as the page's shell recipe exports them: the hub's URL and, for
// every cloud provider, its base URL and a made-up key, pointed at the test
// suite's loopback fakes. The reference tool runs the examples with what the
// page's recipe exports and nothing else of these (every variable an example
// could need is cleared first), so a recipe that leaves one out makes the
// examples that need it fail their check.
//
// API:
//   kShownHubUrl, kShownProviderUrl     the placeholders the recipe prints for the fakes' URLs
//   ExampleVariable{name, value}        one export, its value with a placeholder in it
//   needed_example_variables()          every variable the examples may read: the hub's, each provider's two
//   recipe_export_lines()               the recipe's export lines, one for the hub and one per provider
//   read_recipe_exports(page)           the exports of a page's recipe, or why there are none
//   filled(value, hub_url, provider_url)   a value with the fakes' URLs in place of the placeholders
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace morvex::executor::reference {

inline constexpr std::string_view kShownHubUrl = "<hub URL>";
inline constexpr std::string_view kShownProviderUrl = "<provider URL>";

struct ExampleVariable {
  std::string name;
  std::string value;
  bool operator==(const ExampleVariable&) const = default;
};

std::vector<std::string> needed_example_variables();
std::string recipe_export_lines();
Result<std::vector<ExampleVariable>, std::string> read_recipe_exports(std::string_view page);
std::string filled(std::string_view value, std::string_view hub_url, std::string_view provider_url);

}  // namespace morvex::executor::reference
