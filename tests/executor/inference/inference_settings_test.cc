#include "executor/inference/inference_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "executor/error/error_log.h"
#include "fixtures/scoped_env.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::executor::executor {
namespace inference_settings_test {

namespace fs = std::filesystem;
using inference::settings::ConfigFile;
using inference::settings::ConfigFileStatus;
using inference::settings::EnvVar;
using inference::settings::ProviderBaseUrl;
using inference::settings::ProviderKey;
using inference::settings::ProviderKind;

class InferenceSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_sink_ = error::set_log_sink([this](const error::LogEvent& event) { events_.push_back(event); });
  }
  void TearDown() override { error::set_log_sink(previous_sink_); }

  fs::path write_config(const std::string& text) {
    fs::path path = dir_.path() / "config.toml";
    std::ofstream(path) << text;
    return path;
  }

  morvex::testing::ScopedTempDir dir_;
  std::vector<error::LogEvent> events_;
  error::LogSink previous_sink_;
  morvex::testing::ScopedEnv openai_key_{"OPENAI_API_KEY", nullptr};
  morvex::testing::ScopedEnv anthropic_key_{"ANTHROPIC_API_KEY", nullptr};
  morvex::testing::ScopedEnv google_url_{"GOOGLE_GEMINI_BASE_URL", nullptr};
  morvex::testing::ScopedEnv openai_url_{"OPENAI_BASE_URL", nullptr};
};

TEST_F(InferenceSettings, EnvironmentWinsThenTheFileAnswersWithItsPath) {
  const fs::path path = write_config(R"(
[providers.openai]
api_key = "file-openai"
[providers.anthropic]
api_key = ""
base_url = "https://a.example//"
[providers.google]
base_url = "///"
[providers.local]
api_key = "never"
)");
  EnvThenConfig settings(path);
  EXPECT_EQ(settings.key(ProviderKind::openai), (ProviderKey{ConfigFile{path}, "file-openai"}));
  {
    morvex::testing::ScopedEnv env("OPENAI_API_KEY", "env-openai");
    EXPECT_EQ(settings.key(ProviderKind::openai), (ProviderKey{EnvVar{"OPENAI_API_KEY"}, "env-openai"}));
  }
  {
    // An empty variable counts as unset.
    morvex::testing::ScopedEnv env("OPENAI_API_KEY", "");
    EXPECT_EQ(settings.key(ProviderKind::openai), (ProviderKey{ConfigFile{path}, "file-openai"}));
  }
  // An empty stored string is no key.
  EXPECT_EQ(settings.key(ProviderKind::anthropic), std::nullopt);
  EXPECT_EQ(settings.base_url(ProviderKind::anthropic), (ProviderBaseUrl{ConfigFile{path}, "https://a.example"}));
  EXPECT_EQ(settings.base_url(ProviderKind::google), (ProviderBaseUrl{ConfigFile{path}, ""}));
  {
    morvex::testing::ScopedEnv env("GOOGLE_GEMINI_BASE_URL", "https://g.example/");
    EXPECT_EQ(settings.base_url(ProviderKind::google),
              (ProviderBaseUrl{EnvVar{"GOOGLE_GEMINI_BASE_URL"}, "https://g.example"}));
  }
  // The local provider has no stored settings.
  EXPECT_EQ(settings.key(ProviderKind::local), std::nullopt);
  EXPECT_EQ(settings.config_file(), (ConfigFileStatus{path, inference::settings::ConfigFileState::readable}));
  EXPECT_TRUE(events_.empty());
}

TEST_F(InferenceSettings, AMalformedFileWarnsPerLookupAndAnswersNothing) {
  const fs::path path = write_config("[providers.openai\napi_key = 1");
  EnvThenConfig settings(path);
  EXPECT_EQ(settings.key(ProviderKind::openai), std::nullopt);
  EXPECT_EQ(settings.base_url(ProviderKind::anthropic), std::nullopt);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].level, error::LogLevel::Warn);
  EXPECT_EQ(events_[0].target, "morvex_executor::inference_settings");
  EXPECT_EQ(events_[0].message, "the user config file could not be read; settings stored in it are unavailable");
  ASSERT_EQ(events_[0].fields.size(), 2u);
  EXPECT_EQ(events_[0].fields[0], (error::LogField{"path", path.string()}));
  EXPECT_EQ(events_[0].fields[1].name, "reason");
  // The local provider never reads the file, so it never warns.
  EXPECT_EQ(settings.key(ProviderKind::local), std::nullopt);
  EXPECT_EQ(events_.size(), 2u);
  EXPECT_EQ(settings.config_file(), (ConfigFileStatus{path, inference::settings::ConfigFileState::malformed}));
}

TEST_F(InferenceSettings, NonStringEntriesAndNonUtf8FilesHideTheirSettingsWithAWarning) {
  const fs::path path = write_config("[providers.openai]\napi_key = 42\nbase_url = \"https://o.example/\"\n");
  EnvThenConfig settings(path);
  EXPECT_EQ(settings.key(ProviderKind::openai), std::nullopt);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].level, error::LogLevel::Warn);
  EXPECT_EQ(settings.base_url(ProviderKind::openai), (ProviderBaseUrl{ConfigFile{path}, "https://o.example"}));
  EXPECT_EQ(settings.config_file(), (ConfigFileStatus{path, inference::settings::ConfigFileState::readable}));
  {
    // A variable that is not UTF-8 counts as unset: the file answers.
    morvex::testing::ScopedEnv env("OPENAI_BASE_URL", "https://\xFF");
    EXPECT_EQ(settings.base_url(ProviderKind::openai), (ProviderBaseUrl{ConfigFile{path}, "https://o.example"}));
  }
  const fs::path binary = write_config("[providers.openai]\napi_key = \"k\xFF\"\n");
  EXPECT_EQ(EnvThenConfig(binary).key(ProviderKind::openai), std::nullopt);
  EXPECT_EQ(EnvThenConfig(binary).config_file(),
            (ConfigFileStatus{binary, inference::settings::ConfigFileState::unreadable}));
  EXPECT_EQ(EnvThenConfig(dir_.path()).config_file(),
            (ConfigFileStatus{dir_.path(), inference::settings::ConfigFileState::unreadable}));
}

TEST_F(InferenceSettings, MissingFileAndNoConfigurationDirectory) {
  EnvThenConfig missing(dir_.path() / "nope.toml");
  EXPECT_EQ(missing.key(ProviderKind::openai), std::nullopt);
  EXPECT_EQ(missing.config_file(), (ConfigFileStatus{dir_.path() / "nope.toml", inference::settings::ConfigFileState::absent}));
  EnvThenConfig none(std::nullopt);
  EXPECT_EQ(none.config_file(), std::nullopt);
  {
    morvex::testing::ScopedEnv env("ANTHROPIC_API_KEY", "k");
    EXPECT_EQ(none.key(ProviderKind::anthropic), (ProviderKey{EnvVar{"ANTHROPIC_API_KEY"}, "k"}));
  }
  EXPECT_TRUE(events_.empty());
  morvex::testing::ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(global_config_path(), fs::path("/cfg/morvex/config.toml"));
  morvex::testing::ScopedEnv relative("XDG_CONFIG_HOME", "relative");
  morvex::testing::ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(global_config_path(), fs::path("/home/u/.config/morvex/config.toml"));
  morvex::testing::ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(global_config_path(), std::nullopt);
}

}  // namespace inference_settings_test
}  // namespace morvex::executor::executor
