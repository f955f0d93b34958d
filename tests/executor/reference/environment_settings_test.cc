// Every environment variable the source reads is on the command reference's
// settings table. The reads are found in the source itself: each getenv
// call names its variable as a literal, as a constant defined elsewhere in
// src/, or (a table-driven read) through one of the variable tables listed
// here, whose every variable-shaped literal is read.
#include "executor/reference/environment_settings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "executor/reference/command_reference.h"

namespace morvex::executor::reference {
namespace {

namespace fs = std::filesystem;

// Files whose getenv takes its name from a table, and the file of the table.
const std::map<std::string, std::string> kVariableTables = {
    {"inference/settings/provider_settings.cc", "inference/settings/provider_kind.cc"},
    {"storage/lifecycle/maintenance/maintenance_caps.cc", "storage/lifecycle/maintenance/maintenance_caps.cc"},
};

std::string source_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

size_t skip_spaces(const std::string& text, size_t at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
  return at;
}

// Every getenv call of a text with its argument, the parentheses balanced.
std::vector<std::string> getenv_arguments(const std::string& text) {
  constexpr std::string_view kCall = "getenv";
  std::vector<std::string> arguments;
  for (size_t found = text.find(kCall); found != std::string::npos; found = text.find(kCall, found + 1)) {
    if (found > 0 && identifier_char(text[found - 1])) continue;
    size_t at = skip_spaces(text, found + kCall.size());
    if (at >= text.size() || text[at] != '(') continue;
    const size_t from = ++at;
    for (int depth = 1; at < text.size() && depth > 0; ++at) {
      if (text[at] == '(') ++depth;
      if (text[at] == ')') --depth;
    }
    arguments.push_back(text.substr(from, at - from - 1));
  }
  return arguments;
}

// The names of variable-shaped literals: capitals, digits and underscores.
std::set<std::string> variable_literals(const std::string& text) {
  std::set<std::string> names;
  static const std::regex literal(R"re("(_?[A-Z][A-Z0-9]*_[A-Z0-9_]*)")re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), literal); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

// The text a constant is defined with (`kName = "TEXT"`) in one of the texts.
std::optional<std::string> constant_value(const std::string& name, const std::map<std::string, std::string>& texts) {
  for (const auto& [file, text] : texts) {
    for (size_t found = text.find(name); found != std::string::npos; found = text.find(name, found + 1)) {
      if ((found > 0 && identifier_char(text[found - 1])) || identifier_char(text[found + name.size()])) continue;
      size_t at = skip_spaces(text, found + name.size());
      if (at >= text.size() || text[at] != '=') continue;
      at = skip_spaces(text, at + 1);
      if (at >= text.size() || text[at] != '"') continue;
      const size_t end = text.find('"', at + 1);
      if (end != std::string::npos) return text.substr(at + 1, end - at - 1);
    }
  }
  return std::nullopt;
}

// What one argument names: a literal, or the value a constant is defined
// with somewhere in the source; none for a name taken from elsewhere.
std::optional<std::string> named_variable(const std::string& argument,
                                          const std::map<std::string, std::string>& texts) {
  static const std::regex literal(R"re(^\s*"([^"]+)"\s*$)re");
  static const std::regex constant(R"(\b(k[A-Z][A-Za-z0-9]*)\b)");
  std::smatch found;
  if (std::regex_match(argument, found, literal)) return found[1];
  if (std::regex_search(argument, found, constant)) return constant_value(found[1], texts);
  return std::nullopt;
}

struct SourceScan {
  std::set<std::string> variables;
  std::vector<std::string> unresolved;  // reads whose name the scan cannot tell
};

SourceScan scan(const fs::path& root) {
  std::map<std::string, std::string> texts;
  for (const fs::directory_entry& file : fs::recursive_directory_iterator(root)) {
    const std::string extension = file.path().extension().string();
    if (file.is_regular_file() && (extension == ".cc" || extension == ".h")) {
      texts[fs::relative(file.path(), root).string()] = source_text(file.path());
    }
  }
  SourceScan result;
  for (const auto& [name, text] : texts) {
    for (const std::string& argument : getenv_arguments(text)) {
      if (auto variable = named_variable(argument, texts)) {
        result.variables.insert(*variable);
        continue;
      }
      auto table = kVariableTables.find(name);
      if (table == kVariableTables.end() || !texts.contains(table->second)) {
        result.unresolved.push_back(name + ": getenv(" + argument + ")");
        continue;
      }
      for (const std::string& variable : variable_literals(texts[table->second])) result.variables.insert(variable);
    }
  }
  return result;
}

TEST(EnvironmentSettings, EveryVariableTheSourceReadsIsOnThePage) {
  const fs::path root = fs::path(MORVEX_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(root)) << root;
  const SourceScan found = scan(root);
  for (const std::string& read : found.unresolved) {
    ADD_FAILURE() << read << ": name its variable table in kVariableTables";
  }
  // Each way of naming a variable is met at least once, or the scan is blind.
  for (const char* expected : {"MORVEX_HUB_URL", "MORVEX_HUB_TIMEOUT_SECONDS", "MORVEX_ADMISSION", "OPENAI_API_KEY",
                               "GOOGLE_GEMINI_BASE_URL", "MORVEX_SUBCOMPACTIONS"}) {
    EXPECT_TRUE(found.variables.contains(expected)) << expected << " was not found by the scan";
  }
  std::set<std::string> listed;
  for (const EnvironmentSetting& setting : environment_settings()) {
    EXPECT_TRUE(listed.insert(setting.name).second) << setting.name << " is listed twice";
    EXPECT_FALSE(setting.default_text.empty() || setting.meaning.empty()) << setting.name;
  }
  const std::string page = build_command_reference({});
  const size_t section = page.find("## Environment and configuration files");
  ASSERT_NE(section, std::string::npos);
  for (const std::string& variable : found.variables) {
    EXPECT_TRUE(listed.contains(variable)) << variable << " is read by the source but not listed";
    EXPECT_NE(page.find("| `" + variable + "` |", section), std::string::npos) << variable << " is not on the page";
  }
  // And nothing is listed that the source does not read.
  for (const std::string& name : listed) EXPECT_TRUE(found.variables.contains(name)) << name << " is never read";
}

TEST(EnvironmentSettings, TheScanReadsEachFormOfARead) {
  const std::map<std::string, std::string> texts = {
      {"a.h", R"(inline constexpr const char* kTimeoutVariable = "A_TIMEOUT"; int kTimeoutVariableUses = 1;)"},
      {"b.h", R"(std::string_view kOther{"B"}; kOtherName = "C";)"}};
  EXPECT_EQ(getenv_arguments(R"(std::getenv("A_B"); ::getenv (std::string(kX).c_str()); getenv(f(g)); mygetenv(x))"),
            (std::vector<std::string>{R"("A_B")", "std::string(kX).c_str()", "f(g)"}));
  EXPECT_EQ(named_variable(R"( "HOME" )", texts), "HOME");
  EXPECT_EQ(named_variable("kTimeoutVariable", texts), "A_TIMEOUT");
  EXPECT_EQ(named_variable("std::string(kTimeoutVariable).c_str()", texts), "A_TIMEOUT");
  EXPECT_EQ(named_variable("kOther", texts), std::nullopt);
  EXPECT_EQ(named_variable("std::string(*variable).c_str()", texts), std::nullopt);
  EXPECT_EQ(variable_literals(R"({"OPENAI_API_KEY", "https://x", "openai", "_MORVEX_X", "HOME"})"),
            (std::set<std::string>{"OPENAI_API_KEY", "_MORVEX_X"}));
}

}  // namespace
}  // namespace morvex::executor::reference
