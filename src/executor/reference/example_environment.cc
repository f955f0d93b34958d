/*
 * Writes the export lines of the page's shell recipe and reads them back from a finished page. The
 * writer puts placeholders where the URLs belong, the reader returns name and value pairs with the
 * placeholders still in them, and filled() swaps in real URLs afterwards. Both sides rely on one
 * unquoted format, `export NAME=value NAME=value`, in which a blank ends a word unless it stands
 * inside `<...>`. The names to clear and the lines to export come from the same provider list, so
 * they cover the same variables.
 */
#include "executor/reference/example_environment.h"

#include "inference/settings/provider_kind.h"

namespace morvex::executor::reference {

namespace {

constexpr std::string_view kHubVariable = "MORVEX_HUB_URL";
// Any key will do: the fake provider answers whatever key it is sent.
constexpr std::string_view kMadeUpKey = "sk-any";
// The first block opened this way is taken as the recipe, so no other `sh` block may come before
// it on the page.
constexpr std::string_view kRecipeStart = "```sh\n";

using inference::settings::ProviderKind;
constexpr ProviderKind kCloudProviders[] = {ProviderKind::openai, ProviderKind::anthropic, ProviderKind::google};

// The path of a provider's built-in URL ("/v1" of OpenAI's), which the fake
// serves below its origin too.
std::string_view url_path(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t path = scheme == std::string_view::npos ? std::string_view::npos : url.find('/', scheme + 3);
  return path == std::string_view::npos ? std::string_view() : url.substr(path);
}

std::vector<ExampleVariable> provider_variables(ProviderKind provider) {
  return {{std::string(*inference::settings::base_url_variable(provider)),
           std::string(kShownProviderUrl) + std::string(url_path(*inference::settings::default_base_url(provider)))},
          {std::string(*inference::settings::key_variable(provider)), std::string(kMadeUpKey)}};
}

// Values are written without quotes, so a blank in one outside a placeholder would be read back as
// the start of another word.
std::string export_line(const std::vector<ExampleVariable>& variables) {
  std::string line = "export";
  for (const ExampleVariable& variable : variables) line += " " + variable.name + "=" + variable.value;
  return line + "\n";
}

// Where the word at the front of `text` ends: at the first blank outside a
// placeholder, whose `<...>` may hold blanks ("<hub URL>").
size_t word_end(std::string_view text) {
  // In `A=<hub URL> B=1` the blank inside the placeholder is passed over and 11 is returned. When
  // no blank ends the word the result is npos, which callers must treat as "the rest of the line".
  bool in_placeholder = false;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '<') in_placeholder = true;
    if (text[at] == '>') in_placeholder = false;
    if (text[at] == ' ' && !in_placeholder) return at;
  }
  return std::string_view::npos;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty, since an empty text matches at every position.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::vector<std::string> needed_example_variables() {
  std::vector<std::string> names = {std::string(kHubVariable)};
  for (const ProviderKind provider : kCloudProviders) {
    names.emplace_back(*inference::settings::base_url_variable(provider));
    names.emplace_back(*inference::settings::key_variable(provider));
  }
  return names;
}

std::string recipe_export_lines() {
  std::string lines = export_line({{std::string(kHubVariable), std::string(kShownHubUrl)}});
  for (const ProviderKind provider : kCloudProviders) lines += export_line(provider_variables(provider));
  return lines;
}

Result<std::vector<ExampleVariable>, std::string> read_recipe_exports(std::string_view page) {
  const size_t start = page.find(kRecipeStart);
  if (start == std::string_view::npos) return std::unexpected(std::string("the page has no shell recipe"));
  // Searching behind the opening fence keeps that fence from being taken for the closing one.
  const size_t end = page.find("```", start + kRecipeStart.size());
  if (end == std::string_view::npos) return std::unexpected(std::string("the page's shell recipe is not closed"));
  std::string_view recipe = page.substr(start + kRecipeStart.size(), end - start - kRecipeStart.size());
  std::vector<ExampleVariable> exports;
  while (!recipe.empty()) {
    const size_t newline = recipe.find('\n');
    std::string_view line = recipe.substr(0, newline);
    // npos needs its own case: npos + 1 wraps to 0, which would remove nothing and repeat the last
    // line forever. The word loop below guards its step likewise.
    recipe.remove_prefix(newline == std::string_view::npos ? recipe.size() : newline + 1);
    if (!line.starts_with("export ")) continue;
    line.remove_prefix(7);
    while (!line.empty()) {
      const size_t space = word_end(line);
      const std::string_view word = line.substr(0, space);
      line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
      // Doubled blanks produce empty words, which are skipped, not refused.
      if (word.empty()) continue;
      // Splits at the first `=`, so `A=b=c` yields `A` and `b=c`, and `A=` yields an empty value;
      // `A` and `=b` end the whole read with an error.
      const size_t equals = word.find('=');
      if (equals == std::string_view::npos || equals == 0) {
        return std::unexpected("the recipe exports `" + std::string(word) + "`, which sets no value");
      }
      exports.push_back({std::string(word.substr(0, equals)), std::string(word.substr(equals + 1))});
    }
  }
  if (exports.empty()) return std::unexpected(std::string("the page's shell recipe exports nothing"));
  return exports;
}

std::string filled(std::string_view value, std::string_view hub_url, std::string_view provider_url) {
  std::string text(value);
  // The provider pass runs over the result of the hub pass. A value without a placeholder, such as
  // the made-up key, comes back unchanged.
  replace_all(text, kShownHubUrl, hub_url);
  replace_all(text, kShownProviderUrl, provider_url);
  return text;
}

}  // namespace morvex::executor::reference
