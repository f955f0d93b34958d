// Reading JSON text, built on nlohmann's SAX interface so that nothing throws
// (invalid UTF-8 and syntax errors come back as messages) and so that callers
// can act on each event as it is read (the command reader matches its tag the
// moment it is read). Nesting is limited to 127 levels ("recursion limit
// exceeded" at the 128th).
//
// API:
//   parse_content(text)              the whole text as one JsonContent; only
//                                    whitespace may follow the value ("trailing characters")
//   parse_value_tree(text)           the same, as an nlohmann::json value tree
//   JsonEvents                       the event interface; return false to stop
//   run_events(text, events)         reads the first value of `text` into `events`;
//                                    returns the offset just past the value, or a stop
//   ContentBuilder                   JsonEvents that builds a JsonContent
//   ContentBuilder(RunPacking::long_leaf_runs)
//                                    the same, holding a long array of leaves as a LeafRun
//   kMaxDepth                        127
// parse_content reads well-formed text through the quick reader
// (json_quick_reader.h) and only text it declines through nlohmann's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/result.h"

namespace morvex::core::json {

inline constexpr size_t kMaxDepth = 127;
inline constexpr std::string_view kRecursionLimitMessage = "recursion limit exceeded";

class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual bool null() = 0;
  virtual bool boolean(bool value) = 0;
  virtual bool unsigned_integer(uint64_t value) = 0;
  virtual bool signed_integer(int64_t value) = 0;
  virtual bool floating(double value) = 0;
  virtual bool string(std::string&& value) = 0;
  virtual bool begin_object() = 0;
  virtual bool key(std::string&& name) = 0;
  virtual bool end_object() = 0;
  virtual bool begin_array() = 0;
  virtual bool end_array() = 0;
};

// Why run_events stopped early. A syntax stop carries its message; an events
// stop (a handler returned false) carries none: the handler knows why.
struct JsonStop {
  bool by_events = false;
  std::string message;
  size_t offset = 0;  // bytes read when reading stopped
};

Result<size_t, JsonStop> run_events(std::string_view text, JsonEvents& events);

// Whether a builder packs long arrays of leaves (JsonContent::run). Only a
// reader whose every consumer walks sequences through items_of asks for it:
// the command reader, whose text comes from anyone, at any length.
enum class RunPacking : uint8_t { none, long_leaf_runs };

// Builds one JsonContent from events, enforcing the nesting limit. After a
// false return, failure() says why. Finished values wait on one stack until
// their container closes, so each container's members are moved once into a
// vector of the exact size instead of growing it one member at a time. With
// RunPacking::long_leaf_runs, an array whose first kLeafRunLength elements
// are leaves (LeafRun::holds) goes into a run from there on as it is read, so
// it never waits on the stack; an element that is no leaf after them brings
// the run back onto the stack, where the array ends as any other.
class ContentBuilder final : public JsonEvents {
 public:
  explicit ContentBuilder(RunPacking packing = RunPacking::none) : packing_(packing) {}

  bool null() override;
  bool boolean(bool value) override;
  bool unsigned_integer(uint64_t value) override;
  bool signed_integer(int64_t value) override;
  bool floating(double value) override;
  bool string(std::string&& value) override;
  bool begin_object() override;
  bool key(std::string&& name) override;
  bool end_object() override;
  bool begin_array() override;
  bool end_array() override;

  // Open containers, the outermost counting 1.
  size_t depth() const { return open_.size(); }
  const std::string& failure() const { return failure_; }
  JsonContent take() { return std::move(root_); }

 private:
  // An open container: where its members start on the two stacks and, for
  // an array while its elements are all leaves, whether it packs them and
  // its run once it does.
  struct OpenContainer {
    size_t first_value = 0;
    size_t first_key = 0;
    bool packs = false;
    std::unique_ptr<LeafRun> run;
  };

  bool add(JsonContent value);
  bool open(bool array);
  void take_into_run(OpenContainer& container);
  void take_out_of_run(OpenContainer& container);

  RunPacking packing_;
  JsonContent root_;
  std::vector<JsonContent> values_;  // members of the open containers, outermost first
  std::vector<std::string> keys_;    // keys of the open objects' members, likewise
  std::vector<OpenContainer> open_;
  std::string failure_;
};

Result<JsonContent, JsonReadError> parse_content(std::string_view text);
Result<nlohmann::json, JsonReadError> parse_value_tree(std::string_view text);

}  // namespace morvex::core::json
