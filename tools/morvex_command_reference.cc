// Writes docs/commands.md from the code and docs/command_examples.jsonl, or
// checks that the page on disk is what it would write now.
//
//   morvex_command_reference --record EXAMPLES FAKES        runs every example and records its answer
//   morvex_command_reference --write EXAMPLES PAGE          writes the page
//   morvex_command_reference --check EXAMPLES PAGE FAKES    runs every example again, in page order, each in
//                                                           a new database; exit 1 when an answer differs from
//                                                           the printed one (host-dependent members masked), an
//                                                           answer or code is not what the dispatch's outcome
//                                                           table says, a table code is unregistered, the page
//                                                           differs, or a command lacks a purpose line or an
//                                                           example
//
//   FAKES = --python PYTHON --fakes DIR --bundle-writer PROGRAM
//
// The hub and inference examples talk to the test suite's loopback fakes,
// which the tool starts for the run: DIR/fake_hub.py serving the bundle that
// PROGRAM (make_hub_bundle) writes, and DIR/fake_inference_provider.py
// answering as the three cloud providers. The tool sets what the page's
// shell recipe exports (the page on disk for --check, the page it would
// write for --record), pointed at them, after clearing every hub and
// provider variable it inherited, so an example needing a variable the
// recipe leaves out fails; and it points HOME, XDG_CONFIG_HOME and
// MORVEX_MODELS_DIR at directories of its own, so no answer depends on the
// machine's own settings. Each example runs in a new
// directory below a temporary one, its working directory, so that the files
// the export and import examples name are its own.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "executor/reference/answer_comparison.h"
#include "executor/reference/command_examples.h"
#include "executor/reference/command_reference.h"
#include "executor/reference/example_environment.h"
#include "executor/reference/outcome_check.h"
#include "hub/client_transport.h"

namespace reference = morvex::executor::reference;
namespace fs = std::filesystem;

namespace {

bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

int usage() {
  std::cerr << "usage: morvex_command_reference --record EXAMPLES FAKES | --write EXAMPLES PAGE | "
               "--check EXAMPLES PAGE FAKES\n"
               "  FAKES = --python PYTHON --fakes DIR --bundle-writer PROGRAM\n";
  return 2;
}

// The first line where two texts part, for a stale page's message.
size_t first_difference(std::string_view a, std::string_view b) {
  size_t line = 1;
  for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (a[i] == '\n') ++line;
  }
  return line;
}

struct FakePrograms {
  std::string python;
  std::string fakes;
  std::string bundle_writer;
};

// The options after the fixed arguments: `--name value` pairs, each once.
std::optional<FakePrograms> fake_programs(int argc, char** argv, int from) {
  std::map<std::string, std::string> given;
  for (int at = from; at + 1 < argc; at += 2) {
    if (!given.emplace(argv[at], argv[at + 1]).second) return std::nullopt;
  }
  if ((argc - from) % 2 != 0 || given.size() != 3 || !given.contains("--python") || !given.contains("--fakes") ||
      !given.contains("--bundle-writer")) {
    return std::nullopt;
  }
  return FakePrograms{given["--python"], given["--fakes"], given["--bundle-writer"]};
}

// What the page shows in place of the loopback servers' origins, whose
// ports differ from run to run.
constexpr std::string_view kShownHub = "http://127.0.0.1:<hub port>";
constexpr std::string_view kShownProvider = "http://127.0.0.1:<provider port>";
// And in place of the run's own temporary directory, which holds the home,
// configuration and models directories the environment points at.
constexpr std::string_view kShownRoot = "<temporary directory>";

// The origin of a URL the fakes print ("http://127.0.0.1:PORT" with or
// without a path after it).
std::string origin_of(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t path = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

// A temporary directory with the fakes running and the environment pointed
// at them, for one run of the examples; everything goes with it.
class ExampleWorld {
 public:
  static morvex::Result<std::unique_ptr<ExampleWorld>, std::string> start(const FakePrograms& programs,
                                                                         std::string_view page) {
    std::error_code failed;
    std::string pattern = (fs::temp_directory_path(failed) / "morvex-reference-XXXXXX").string();
    if (failed || mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected(std::string("no temporary directory for the examples"));
    }
    auto world = std::unique_ptr<ExampleWorld>(new ExampleWorld(pattern));
    const fs::path bundle = world->root_ / "bundle";
    MORVEX_ASSIGN_OR_RETURN(const std::string written,
                            morvex::tools::run_to_end({programs.bundle_writer, bundle.string()}));
    (void)written;
    MORVEX_ASSIGN_OR_RETURN(auto hub, morvex::tools::ChildServer::start(
                                          {programs.python, programs.fakes + "/fake_hub.py", bundle.string()}));
    world->hub_.emplace(std::move(hub));
    MORVEX_ASSIGN_OR_RETURN(auto provider, morvex::tools::ChildServer::start(
                                               {programs.python, programs.fakes + "/fake_inference_provider.py"}));
    world->provider_.emplace(std::move(provider));
    MORVEX_TRY(world->point_environment(page));
    return world;
  }

  ~ExampleWorld() {
    hub_.reset();
    provider_.reset();
    std::error_code failed;
    fs::remove_all(root_, failed);
  }

  reference::ExampleRun run() const {
    return reference::ExampleRun{root_ / "examples",
                                 {{std::string(kShownHub), origin_of(hub_->first_line())},
                                  {std::string(kShownProvider), origin_of(provider_->first_line())},
                                  {std::string(kShownRoot), root_.string()}}};
  }

 private:
  explicit ExampleWorld(fs::path root) : root_(std::move(root)) {}

  morvex::Result<void, std::string> point_environment(std::string_view page) {
    MORVEX_ASSIGN_OR_RETURN(const auto exports, reference::read_recipe_exports(page));
    for (const std::string& name : reference::needed_example_variables()) ::unsetenv(name.c_str());
    const std::string hub = origin_of(hub_->first_line());
    const std::string provider = origin_of(provider_->first_line());
    std::vector<std::pair<std::string, std::string>> settings;
    for (const reference::ExampleVariable& exported : exports) {
      settings.emplace_back(exported.name, reference::filled(exported.value, hub, provider));
    }
    for (const char* directory : {"home", "config", "models"}) {
      std::error_code failed;
      fs::create_directories(root_ / directory, failed);
      if (failed) return std::unexpected("cannot make " + (root_ / directory).string() + ": " + failed.message());
    }
    settings.emplace_back("HOME", (root_ / "home").string());
    settings.emplace_back("XDG_CONFIG_HOME", (root_ / "config").string());
    settings.emplace_back("MORVEX_MODELS_DIR", (root_ / "models").string());
    for (const auto& [name, value] : settings) {
      if (::setenv(name.c_str(), value.c_str(), 1) != 0) return std::unexpected("cannot set " + name);
    }
    ::unsetenv(morvex::hub::kHubTimeoutVariable);
    return {};
  }

  fs::path root_;
  std::optional<morvex::tools::ChildServer> hub_;
  std::optional<morvex::tools::ChildServer> provider_;
};

morvex::Result<std::vector<reference::ExampleLine>, std::string> record(std::vector<reference::ExampleLine> lines,
                                                                        const FakePrograms& programs,
                                                                        std::string_view page) {
  MORVEX_ASSIGN_OR_RETURN(auto world, ExampleWorld::start(programs, page));
  return reference::record_example_answers(std::move(lines), world->run());
}

// Where each example's new answer parts from the one the page prints.
std::vector<std::string> printed_answer_mismatches(const std::vector<reference::ExampleLine>& printed,
                                                   const std::vector<reference::ExampleLine>& fresh) {
  std::vector<std::string> found;
  for (size_t at = 0; at < printed.size(); ++at) {
    if (printed[at].heading) continue;
    const reference::ExampleStep& was = printed[at].step;
    const reference::ExampleStep& now = fresh[at].step;
    const std::string where = "line " + std::to_string(printed[at].line_number) + " (`" + was.tag() + "`)";
    const auto& printed_outcome = was.answer ? was.answer : was.error;
    const auto& fresh_outcome = now.answer ? now.answer : now.error;
    if (!printed_outcome) {
      found.push_back(where + ": no answer recorded; run `make commands-doc`");
    } else if (was.answer.has_value() != now.answer.has_value()) {
      found.push_back(where +
                      (was.answer ? " answered on the page and now fails: " : " failed on the page and now answers: ") +
                      reference::compact_text(*fresh_outcome));
    } else {
      for (const std::string& difference : reference::answer_differences(*printed_outcome, *fresh_outcome)) {
        found.push_back(where + ": " + difference);
      }
    }
  }
  return found;
}

// An answer that differs from the recorded one only in its run-dependent
// members keeps the recorded one, so a new recording changes the file (and
// the page) only where an answer really changed.
void keep_unchanged_answers(const std::vector<reference::ExampleLine>& printed,
                            std::vector<reference::ExampleLine>& fresh) {
  for (size_t at = 0; at < printed.size(); ++at) {
    const reference::ExampleStep& was = printed[at].step;
    reference::ExampleStep& now = fresh[at].step;
    if (printed[at].heading || !(was.request == now.request) || !(was.given == now.given)) continue;
    if (was.answer && now.answer && reference::answer_differences(*was.answer, *now.answer).empty()) {
      now.answer = was.answer;
    } else if (was.error && now.error && reference::answer_differences(*was.error, *now.error).empty()) {
      now.error = was.error;
    }
  }
}

bool report(const std::vector<std::string>& problems, const std::string& where) {
  for (const std::string& problem : problems) std::cerr << where << ": " << problem << "\n";
  return problems.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  const std::string examples_path = argv[2];
  std::optional<FakePrograms> programs;
  if (mode == "--record") {
    programs = fake_programs(argc, argv, 3);
    if (!programs) return usage();
  } else if (mode == "--check") {
    if (argc < 4) return usage();
    programs = fake_programs(argc, argv, 4);
    if (!programs) return usage();
  } else if (mode != "--write" || argc != 4) {
    return usage();
  }
  std::string examples_text;
  if (!read_file(examples_path, examples_text)) {
    std::cerr << examples_path << ": cannot be read\n";
    return 1;
  }
  auto lines = reference::read_example_lines(examples_text);
  if (!lines) {
    std::cerr << examples_path << ": " << lines.error() << "\n";
    return 1;
  }
  bool held = true;
  if (programs) {
    // The examples run under the recipe of the page checked, or of the page
    // about to be written from these examples.
    std::string recipe_page;
    if (mode == "--record") {
      recipe_page = reference::build_command_reference(*lines);
    } else if (!read_file(argv[3], recipe_page)) {
      std::cerr << argv[3] << ": cannot be read\n";
      return 1;
    }
    auto recorded = record(*lines, *programs, recipe_page);
    if (!recorded) {
      std::cerr << examples_path << ": " << recorded.error() << "\n";
      return 1;
    }
    held = report(reference::outcome_mismatches(*recorded), examples_path);
    held = report(reference::unregistered_outcome_codes(), "dispatch outcome table") && held;
    if (mode == "--record") {
      keep_unchanged_answers(*lines, *recorded);
      if (!write_file(examples_path, reference::write_example_lines(*recorded))) {
        std::cerr << examples_path << ": cannot be written\n";
        return 1;
      }
      return held ? 0 : 1;
    }
    held = report(printed_answer_mismatches(*lines, *recorded), examples_path) && held;
  }
  const std::string page_path = argv[3];
  const std::string page = reference::build_command_reference(*lines);
  held = report(reference::reference_gaps(*lines), "command reference") && held;
  if (mode == "--write") {
    if (!write_file(page_path, page)) {
      std::cerr << page_path << ": cannot be written\n";
      return 1;
    }
    return held ? 0 : 1;
  }
  std::string on_disk;
  if (!read_file(page_path, on_disk)) {
    std::cerr << page_path << ": cannot be read\n";
    return 1;
  }
  if (on_disk != page) {
    std::cerr << page_path << " is stale from line " << first_difference(on_disk, page)
              << ": regenerate it with `make commands-doc`\n";
    return 1;
  }
  return held ? 0 : 1;
}
