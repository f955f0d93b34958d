// Writes docs/commands.md from the code and docs/command_examples.jsonl, or
// checks that the page on disk is what it would write now.
//
//   morvex_command_reference --record EXAMPLES        runs the example requests and records their answers
//   morvex_command_reference --write EXAMPLES PAGE    writes the page
//   morvex_command_reference --check EXAMPLES PAGE    runs the examples again; exit 1 when an answer or
//                                                     code is not what the dispatch's outcome table says,
//                                                     a table code is unregistered, the page differs, or
//                                                     a command lacks a purpose line or an example
//
// The examples run in a fresh temporary directory, the working directory of
// the run, so that the files the export and import examples name are this
// run's own and two runs at once never share one.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "executor/reference/command_examples.h"
#include "executor/reference/command_reference.h"
#include "executor/reference/outcome_check.h"

namespace reference = morvex::executor::reference;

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
  std::cerr << "usage: morvex_command_reference --record EXAMPLES | --write EXAMPLES PAGE | --check EXAMPLES PAGE\n";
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

// Runs the examples with a temporary directory of their own as the working
// directory, then goes back and removes it with what the examples wrote.
morvex::Result<std::vector<reference::ExampleLine>, std::string> record_in_scratch_directory(
    std::vector<reference::ExampleLine> lines) {
  namespace fs = std::filesystem;
  std::error_code failed;
  const fs::path home = fs::current_path(failed);
  std::string pattern = (fs::temp_directory_path(failed) / "morvex-reference-XXXXXX").string();
  if (failed || mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(std::string("no temporary directory for the examples"));
  }
  const fs::path scratch = pattern;
  fs::current_path(scratch, failed);
  if (failed) return std::unexpected("cannot enter " + scratch.string() + ": " + failed.message());
  auto recorded = reference::record_example_answers(std::move(lines));
  fs::current_path(home, failed);
  fs::remove_all(scratch, failed);
  return recorded;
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
  if ((mode == "--write" || mode == "--check") != (argc == 4) || (mode == "--record" && argc != 3)) return usage();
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
  if (mode == "--record" || mode == "--check") {
    auto recorded = record_in_scratch_directory(*lines);
    if (!recorded) {
      std::cerr << examples_path << ": " << recorded.error() << "\n";
      return 1;
    }
    bool held = report(reference::outcome_mismatches(*recorded), examples_path);
    held = report(reference::unregistered_outcome_codes(), "dispatch outcome table") && held;
    if (mode == "--record") {
      if (!write_file(examples_path, reference::write_example_lines(*recorded))) {
        std::cerr << examples_path << ": cannot be written\n";
        return 1;
      }
      return held ? 0 : 1;
    }
    if (!held) return 1;
  }
  const std::string page_path = argv[3];
  const std::string page = reference::build_command_reference(*lines);
  int status = 0;
  for (const std::string& gap : reference::reference_gaps(*lines)) {
    std::cerr << gap << "\n";
    status = 1;
  }
  if (mode == "--write") {
    if (!write_file(page_path, page)) {
      std::cerr << page_path << ": cannot be written\n";
      return 1;
    }
    return status;
  }
  if (mode != "--check") return usage();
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
  return status;
}
