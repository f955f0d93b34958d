/*
 * Pins how provider names are parsed, how keys and base URLs are looked up in the environment, and
 * how both are shown to people. Names go through a trimming, case-blind parser, environment values
 * through checks for emptiness and valid UTF-8, and keys through renderers that must hide the
 * value. Environment values are set by ScopedEnv objects local to the test. The last tests cover
 * the reported base URL and the UTF-8 helpers.
 */
#include "inference/settings/provider_settings.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "inference/error/inference_error.h"
#include "inference/settings/utf8_text.h"
#include "fixtures/scoped_env.h"

namespace morvex::inference::settings {
namespace provider_settings_test {

TEST(ProviderKindText, DisplayJsonAndParsingAgree) {
  // Whatever to_string writes must parse back to the same kind, so a name changed on one side
  // alone fails here.
  for (ProviderKind kind : {ProviderKind::local, ProviderKind::anthropic, ProviderKind::openai, ProviderKind::google}) {
    auto parsed = parse_provider_kind(to_string(kind));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, kind);
  }
  EXPECT_EQ(parse_provider_kind(" OpenAI ").value(), ProviderKind::openai);
  EXPECT_EQ(parse_provider_kind("GOOGLE").value(), ProviderKind::google);
  // The first three bytes are U+3000, a space outside ASCII, so trimming has to know Unicode white
  // space. The literal is split because a hex escape takes in every hex digit that follows, and it
  // would swallow the "a" of "anthropic".
  EXPECT_EQ(parse_provider_kind("\xE3\x80\x80" "anthropic\t").value(), ProviderKind::anthropic);
  struct Refusal {
    std::string_view text;
    std::string message;
  };
  // The message quotes the text as given: " Mistral " keeps its spaces although parsing trims, and
  // a quote or backslash inside comes out escaped.
  const std::vector<Refusal> refusals = {
      {" Mistral ", R"(invalid model spec: unknown provider: "Mistral" (expected: local, anthropic, openai, google))"},
      {"", R"(invalid model spec: unknown provider: "" (expected: local, anthropic, openai, google))"},
      {"a\"b\\c", R"(invalid model spec: unknown provider: "a\"b\\c" (expected: local, anthropic, openai, google))"},
  };
  for (const Refusal& r : refusals) {
    auto parsed = parse_provider_kind(r.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().code(), "inference.invalid_request");
    EXPECT_EQ(to_string(parsed.error()), r.message);
  }
}

TEST(EnvProviderSettingsLookup, EmptyAndNonUtf8CountAsUnsetAndKeysKeepTheirSpaces) {
  // Built before the variables are set, so the lookups below pass only if the environment is read
  // at call time, not at construction.
  EnvProviderSettings env;
  morvex::testing::ScopedEnv key("OPENAI_API_KEY", "  sk-spaced  ");
  morvex::testing::ScopedEnv empty("ANTHROPIC_API_KEY", "");
  morvex::testing::ScopedEnv binary("GOOGLE_API_KEY", "AIza\xFF\xFE");
  ASSERT_TRUE(env.key(ProviderKind::openai).has_value());
  EXPECT_EQ(env.key(ProviderKind::openai)->value, "  sk-spaced  ");
  EXPECT_EQ(label(env.key(ProviderKind::openai)->source), "OPENAI_API_KEY");
  EXPECT_EQ(env.key(ProviderKind::anthropic), std::nullopt);
  EXPECT_EQ(env.key(ProviderKind::google), std::nullopt);
  EXPECT_EQ(env.key(ProviderKind::local), std::nullopt);
  EXPECT_EQ(env.config_file(), std::nullopt);

  morvex::testing::ScopedEnv url("OPENAI_BASE_URL", "https://proxy.example/v1//");
  // A lone slash strips to "" and still counts as an override, while a variable that is empty from
  // the start counts as unset. Emptiness is therefore judged before the slashes are stripped.
  morvex::testing::ScopedEnv slash("GOOGLE_GEMINI_BASE_URL", "/");
  morvex::testing::ScopedEnv no_url("ANTHROPIC_BASE_URL", "");
  EXPECT_EQ(env.base_url(ProviderKind::openai),
            (ProviderBaseUrl{EnvVar{"OPENAI_BASE_URL"}, "https://proxy.example/v1"}));
  EXPECT_EQ(env.base_url(ProviderKind::google), (ProviderBaseUrl{EnvVar{"GOOGLE_GEMINI_BASE_URL"}, ""}));
  EXPECT_EQ(env.base_url(ProviderKind::anthropic), std::nullopt);
  EXPECT_EQ(env.base_url(ProviderKind::local), std::nullopt);
}

TEST(ProviderKeyRendering, NeverShowsTheValue) {
  const ProviderKey key{EnvVar{"OPENAI_API_KEY"}, "plain-secret-value"};
  std::ostringstream stream;
  stream << key;
  for (const std::string& rendered : {to_string(key), debug_string(key), stream.str(),
                                      ::testing::PrintToString(key)}) {
    // Both checks are needed: the absence of the value alone would also hold for an empty
    // rendering.
    EXPECT_NE(rendered.find("[REDACTED]"), std::string::npos) << rendered;
    EXPECT_EQ(rendered.find("plain-secret-value"), std::string::npos) << rendered;
  }
}

TEST(ProviderKeyInfoTable, ThreeCloudRowsFoundByTrimmedCaseFreeName) {
  EXPECT_EQ(provider_key_info("local"), nullptr);
  EXPECT_EQ(provider_key_info("mistral"), nullptr);
  const ProviderKeyInfo* anthropic = provider_key_info(" Anthropic ");
  ASSERT_NE(anthropic, nullptr);
  EXPECT_EQ(anthropic->key_env_var, "ANTHROPIC_API_KEY");
  EXPECT_EQ(anthropic->base_url_env_var, "ANTHROPIC_BASE_URL");
  ASSERT_NE(provider_key_info("OPENAI"), nullptr);
  EXPECT_EQ(provider_key_info("OPENAI")->provider, "openai");
  ASSERT_NE(provider_key_info("google"), nullptr);
  EXPECT_EQ(provider_key_info("google")->base_url_env_var, "GOOGLE_GEMINI_BASE_URL");
}

TEST(ReportedBaseUrl, DefaultOverrideAndLocal) {
  const auto openai_default = default_base_url(ProviderKind::openai);
  ASSERT_TRUE(openai_default.has_value());
  EXPECT_TRUE(openai_default->ends_with("/v1"));
  EXPECT_EQ(reported_base_url(openai_default, nullptr), (ReportedBaseUrl{std::string(*openai_default), std::nullopt}));
  const ProviderBaseUrl from_file{ConfigFile{"/home/u/.config/morvex/config.toml"}, "https://mirror.example"};
  EXPECT_EQ(reported_base_url(openai_default, &from_file),
            (ReportedBaseUrl{"https://mirror.example", "/home/u/.config/morvex/config.toml"}));
  EXPECT_EQ(default_base_url(ProviderKind::local), std::nullopt);
  // Without a default, as for local, the override is ignored and the report stays empty.
  EXPECT_EQ(reported_base_url(std::nullopt, &from_file), ReportedBaseUrl{});
  EXPECT_EQ(label(SettingSource{Application{}}), "application");
  EXPECT_EQ(label(SettingSource{ConfigFile{"/tmp/a\xFF.toml"}}), "/tmp/a\xEF\xBF\xBD.toml");
}

TEST(Utf8Text, ValidityAndLossyForm) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x94\x91"));
  // In order: a byte UTF-8 never uses, an overlong form of "/", the surrogate U+D800, U+110000
  // just past the last code point, and a sequence cut short.
  for (std::string_view bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
    EXPECT_FALSE(is_valid_utf8(bad)) << ::testing::PrintToString(std::string(bad));
  // The cut-off pair E2 82 becomes two replacement characters, one per byte, not one for the whole
  // sequence.
  EXPECT_EQ(lossy_utf8("a\xFF" "b\xE2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace provider_settings_test
}  // namespace morvex::inference::settings
