// The hub URL's precedence over real directories and configuration files:
// which layer decides, that an error of the deciding layer ends the
// resolution, and the exact texts of each failure.
#include "hub/hub_url_resolution.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/scoped_env.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::hub {
namespace {

namespace fs = std::filesystem;
using morvex::testing::ScopedEnv;
using morvex::testing::ScopedTempDir;

// An `ofstream` does not make directories, so the parents come first. Binary mode writes the text
// byte for byte, which the rows with invalid UTF-8 need. The temporary stream closes at the end of
// the statement, so the file is complete before a reader opens it.
void write_config_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A tree: root/a/b with the global file outside it; each case adds files.
struct Case {
  std::string title;
  // `nullopt` is a flag that was not given. An empty string counts as given and is parsed, so it
  // ends in an error rather than passing to the environment.
  std::optional<std::string> flag;
  // Here an empty string does pass to the next layer, unlike for the flag, while a value of blanks
  // alone is an error.
  std::optional<std::string> env;
  std::vector<std::pair<std::string, std::string>> files;  // relative path, text
  // The walk upwards ends at such a directory: with `a/b` listed, the project file in `a` is not
  // reached.
  std::vector<std::string> git_entries;                    // directories holding `.git`
  // Expected: a URL and its source, or an error text ("{root}" stands for the tree).
  std::string want_url;
  // Rows that expect an error put `{}` here; the value is not looked at for them.
  HubUrlSourceKind want_kind = HubUrlSourceKind::built_in_default;
  // Relative to the tree. Empty means that the source must carry no path, as for the flag, the
  // environment and the default.
  std::string want_path;
  // `MALFORMED` is a marker, not a text: it selects a check of the origin and of the message up to
  // the position, leaving the parser's own wording open.
  std::string want_error;
};

// Puts `root` in place of each marker: `{root}/a` with root `/tmp/x` gives `/tmp/x/a`. The search
// starts again from the front after a replacement, so `root` must not contain the marker itself.
// The 6 is the marker's length.
std::string with_tree_root(std::string text, const std::string& root) {
  for (size_t at = text.find("{root}"); at != std::string::npos; at = text.find("{root}"))
    text.replace(at, 6, root);
  return text;
}

// The layers are asked in the order flag, environment, project file, global file, built-in
// default. Several rows put a good URL below a bad one: port 99999 in the project file must fail
// although the global file would resolve, which shows that an error is not treated as a missing
// value.
TEST(HubUrlResolution, EachLayerDecidesInItsTurnAndItsErrorEndsTheResolution) {
  // `global` lies beside `a`, off the way from `a/b` to the root, so the walk for project files
  // cannot find this file; it counts just because its path is passed in.
  const std::string global = "global/morvex/config.toml";
  const std::string project_a = "a/.morvex/config.toml";
  // The working directory is `a/b`, so this file is met before the one in `a`.
  const std::string project_b = "a/b/.morvex/config.toml";
  const std::vector<Case> cases = {
      {"flag over everything", "http://flag.example/", "http://env.example/",
       {{project_b, "[hub]\nurl = \"http://b.example/\"\n"}, {global, "[hub]\nurl = \"http://g.example/\"\n"}}, {},
       "http://flag.example/", HubUrlSourceKind::flag, "", ""},
      {"empty flag is not skipped", "", "http://env.example/", {}, {}, "", {}, "",
       "--hub: not a valid URL: relative URL without a base"},
      {"bad flag", "http://[::1", std::nullopt, {}, {}, "", {}, "", "--hub: not a valid URL: invalid IPv6 address"},
      {"environment over project file", std::nullopt, "http://env.example/",
       {{project_b, "[hub]\nurl = \"http://b.example/\"\n"}}, {}, "http://env.example/",
       HubUrlSourceKind::environment, "", ""},
      {"environment with ascii spaces parses", std::nullopt, "  http://env.example/  ", {}, {},
       "http://env.example/", HubUrlSourceKind::environment, "", ""},
      {"whitespace-only environment", std::nullopt, "   ", {{global, "[hub]\nurl = \"http://g.example/\"\n"}}, {},
       "", {}, "", "MORVEX_HUB_URL: value is whitespace-only"},
      {"unicode whitespace-only environment", std::nullopt, "\t\u3000\u00a0", {}, {}, "", {}, "",
       "MORVEX_HUB_URL: value is whitespace-only"},
      {"leading ideographic space is not dropped", std::nullopt, "\u3000http://env.example/", {}, {}, "", {}, "",
       "MORVEX_HUB_URL: not a valid URL: relative URL without a base"},
      {"empty environment counts as unset", std::nullopt, "", {{global, "[hub]\nurl = \"http://g.example/\"\n"}},
       {}, "http://g.example/", HubUrlSourceKind::global_file, global, ""},
      {"project file in the current directory", std::nullopt, std::nullopt,
       {{project_b, "[hub]\nurl = \"http://b.example/\"\n"}, {project_a, "[hub]\nurl = \"http://a.example/\"\n"}},
       {}, "http://b.example/", HubUrlSourceKind::project_file, project_b, ""},
      {"project file found further up", std::nullopt, std::nullopt,
       {{project_a, "[hub]\nurl = \"http://a.example/\"\n"}, {global, "[hub]\nurl = \"http://g.example/\"\n"}}, {},
       "http://a.example/", HubUrlSourceKind::project_file, project_a, ""},
      {"the walk stops at .git", std::nullopt, std::nullopt,
       {{project_a, "[hub]\nurl = \"http://a.example/\"\n"}, {global, "[hub]\nurl = \"http://g.example/\"\n"}},
       {"a/b"}, "http://g.example/", HubUrlSourceKind::global_file, global, ""},
      {"a project file without [hub] ends the walk", std::nullopt, std::nullopt,
       {{project_b, "[other]\nx = 1\n"}, {project_a, "[hub]\nurl = \"http://a.example/\"\n"},
        {global, "[hub]\nurl = \"http://g.example/\"\n"}},
       {}, "http://g.example/", HubUrlSourceKind::global_file, global, ""},
      {"bad project url stops before the global file", std::nullopt, std::nullopt,
       {{project_b, "[hub]\nurl = \"http://b.example:99999/\"\n"}, {global, "[hub]\nurl = \"http://g.example/\"\n"}},
       {}, "", {}, "", "{root}/" + project_b + ": [hub].url is not a valid URL: invalid port number"},
      {"project url that is not a string", std::nullopt, std::nullopt,
       {{project_b, "[hub]\nurl = 42\n"}, {global, "[hub]\nurl = \"http://g.example/\"\n"}}, {}, "", {}, "",
       "{root}/" + project_b + ": [hub].url is not a string"},
      {"malformed project file with its position", std::nullopt, std::nullopt,
       {{project_b, "[hub]\nurl = = 1\n"}}, {}, "", {}, "", "MALFORMED"},
      {"global url that is not a string", std::nullopt, std::nullopt, {{global, "[hub]\nurl = [1]\n"}}, {}, "", {},
       "", "{root}/" + global + ": [hub].url is not a string"},
      {"global file without url gives the default", std::nullopt, std::nullopt, {{global, "title = 1\n"}}, {},
       std::string(kDefaultHubUrl), HubUrlSourceKind::built_in_default, "", ""},
      {"ftp resolves here", std::nullopt, "ftp://files.example/", {}, {}, "ftp://files.example/",
       HubUrlSourceKind::environment, "", ""},
      {"non-UTF-8 project file", std::nullopt, std::nullopt, {{project_b, "[hub]\nurl = \"\xff\"\n"}}, {}, "", {},
       "", "{root}/" + project_b + ": unreadable: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A new tree for each row, so that files written for one cannot decide another.
    ScopedTempDir tree;
    const std::string root = tree.path().string();
    // Made here because some rows write nothing below it, and it serves as the working directory.
    fs::create_directories(tree / "a/b");
    for (const auto& [path, text] : c.files) write_config_file(tree / path, text);
    for (const auto& dir : c.git_entries) fs::create_directories(tree / dir / ".git");
    // The temporary tree's root holds a `.git` so that no file above it counts.
    fs::create_directories(tree / ".git");
    // The inputs are filled by hand, so the process's own environment and working directory have
    // no part in the result.
    HubUrlInputs inputs{c.flag, c.env, tree / "a/b", tree / global};
    auto resolved = resolve_hub_url(inputs);
    if (c.want_error == "MALFORMED") {
      ASSERT_FALSE(resolved.has_value());
      // The origin is held apart from the message; `to_string` joins the two with a colon, as the
      // texts in the table have them.
      EXPECT_EQ(resolved.error().origin, root + "/" + project_b);
      // Column 7 is the second `=` of `url = = 1`: the key takes columns 1 to 3, the first `=` is
      // at 5, and the count starts at one.
      EXPECT_TRUE(resolved.error().message.starts_with("malformed TOML at line 2, column 7: "))
          << resolved.error().message;
    } else if (!c.want_error.empty()) {
      ASSERT_FALSE(resolved.has_value());
      // The tree's path differs from run to run, so the marker is filled in just before comparing.
      EXPECT_EQ(to_string(resolved.error()), with_tree_root(c.want_error, root));
    } else {
      ASSERT_TRUE(resolved.has_value()) << to_string(resolved.error());
      EXPECT_EQ(resolved->url.to_string(), c.want_url);
      EXPECT_EQ(resolved->source.kind, c.want_kind);
      if (c.want_path.empty()) {
        EXPECT_FALSE(resolved->source.path.has_value());
      } else {
        // The path reported is the full one, not the one relative to the tree.
        EXPECT_EQ(resolved->source.path, tree / c.want_path);
      }
    }
  }
}

// `read_config_hub_url` reports a missing file or a directory as an error, while
// `read_provider_setting` answers both with no value. A caller for whom the file is optional has
// to settle that before calling the former.
TEST(HubUrlResolution, ConfigFileReadErrorsNameTheFile) {
  ScopedTempDir tree;
  // Reading a directory, or a file that is not there, fails with the OS text.
  fs::create_directories(tree / "dir.toml");
  auto from_dir = read_config_hub_url(tree / "dir.toml");
  ASSERT_FALSE(from_dir.has_value());
  EXPECT_EQ(to_string(from_dir.error()), (tree / "dir.toml").string() + ": unreadable: Is a directory (os error 21)");
  auto missing = read_config_hub_url(tree / "none.toml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(to_string(missing.error()),
            (tree / "none.toml").string() + ": unreadable: No such file or directory (os error 2)");
}

// The global file's provider settings, read as the hub URL is: none where
// a level is missing, the file's read and parse errors, a value that is no
// string named by its table and key.
TEST(HubUrlResolution, ProviderSettingsOfTheGlobalFile) {
  ScopedTempDir tree;
  // An empty `want_error` with no `want_value` is a success that found nothing, which is different
  // from a failed read.
  struct ProviderCase {
    std::string title;
    std::optional<std::string> text;  // none: no file at all
    std::optional<std::string> want_value;
    std::string want_error;  // after "<path>: "
  };
  const std::vector<ProviderCase> cases = {
      {"no file", std::nullopt, std::nullopt, ""},
      {"no providers table", "[hub]\nurl = \"http://h/\"\n", std::nullopt, ""},
      {"providers not a table", "providers = 3\n", std::nullopt, ""},
      {"provider without the key", "[providers.openai]\nbase_url = \"http://o/\"\n", std::nullopt, ""},
      {"provider not a table", "[providers]\nopenai = \"k\"\n", std::nullopt, ""},
      {"a string", "[providers.openai]\napi_key = \"sk-1\"\n", "sk-1", ""},
      {"another provider's key", "[providers.anthropic]\napi_key = \"a\"\n", std::nullopt, ""},
      {"not a string", "[providers.openai]\napi_key = 7\n", std::nullopt, "[providers.openai].api_key is not a string"},
      {"not UTF-8", "[providers.openai]\napi_key = \"k\xFF\"\n", std::nullopt,
       "unreadable: stream did not contain valid UTF-8"},
  };
  for (const ProviderCase& c : cases) {
    SCOPED_TRACE(c.title);
    // The title names the file, so titles must be distinct and free of slashes.
    const fs::path path = tree / (c.title + ".toml");
    // For the row without text the path is never written, so the read meets a file that does not
    // exist.
    if (c.text) write_config_file(path, *c.text);
    // Two layers come back: the outer one tells whether the read worked, the inner one whether the
    // key is there. `providers = 3` gives a good outer result with nothing inside, `api_key = 7`
    // an error.
    auto value = read_provider_setting(path, "openai", "api_key");
    if (!c.want_error.empty()) {
      ASSERT_FALSE(value.has_value());
      EXPECT_EQ(to_string(value.error()), path.string() + ": " + c.want_error);
      continue;
    }
    ASSERT_TRUE(value.has_value()) << to_string(value.error());
    EXPECT_EQ(*value, c.want_value);
  }
  // Kept out of the table because the table compares whole messages, and here the text is checked
  // only as far as the word before the column number.
  const fs::path malformed = tree / "malformed.toml";
  write_config_file(malformed, "[providers.openai]\napi_key = = 1\n");
  auto bad = read_provider_setting(malformed, "openai", "api_key");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message.starts_with("malformed TOML at line 2, column ")) << bad.error().message;
  // A directory is no regular file: no value, as with no file.
  auto directory = read_provider_setting(tree.path(), "openai", "api_key");
  ASSERT_TRUE(directory.has_value());
  EXPECT_EQ(*directory, std::nullopt);
}

TEST(HubUrlResolution, MalformedTomlDetailCountsFromOne) {
  // The pair is line, then column, and is printed as it comes. A caller must therefore pass
  // numbers that already count from one.
  EXPECT_EQ(malformed_toml_detail("bad key", std::pair<uint64_t, uint64_t>(2, 5)),
            "malformed TOML at line 2, column 5: bad key");
  // Without a position the part from `at` on is left out, not filled with zeros.
  EXPECT_EQ(malformed_toml_detail("bad key", std::nullopt), "malformed TOML: bad key");
}

TEST(HubUrlResolution, FromProcessReadsTheEnvironmentAndTheConfigDirectory) {
  ScopedEnv hub("MORVEX_HUB_URL", "http://env.example/");
  ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg-home");
  // `from_process` only gathers: flag and environment are both kept, though the flag would win.
  // Choosing between them is left to `resolve_hub_url`.
  const HubUrlInputs inputs = HubUrlInputs::from_process(std::string("http://flag.example/"));
  EXPECT_EQ(inputs.flag, "http://flag.example/");
  EXPECT_EQ(inputs.env, "http://env.example/");
  EXPECT_EQ(inputs.cwd, fs::current_path());
  // The path is put together from the variable alone; the test creates no file there.
  EXPECT_EQ(inputs.global_config, fs::path("/xdg-home/morvex/config.toml"));
  {
    // A relative `XDG_CONFIG_HOME` is passed over, as the XDG base directory rules ask, and
    // `.config` under the home directory is used.
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/dir");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(global_config_path(), fs::path("/home/someone/.config/morvex/config.toml"));
    // The relative value is still in force, so with `HOME` gone there is nothing left to build a
    // path from. The result is empty rather than a path relative to the working directory.
    ScopedEnv no_home("HOME", nullptr);
    EXPECT_EQ(global_config_path(), std::nullopt);
  }
  // Unset, the variable gives `nullopt`, not an empty string.
  ScopedEnv unset("MORVEX_HUB_URL", nullptr);
  EXPECT_EQ(HubUrlInputs::from_process(std::nullopt).env, std::nullopt);
}

}  // namespace
}  // namespace morvex::hub
