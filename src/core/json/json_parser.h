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
//   ContentBuilder(RunPacking::packed[, budget])
//                                    the same, holding children packed (PackedRun)
//                                    where held one by one they would outgrow their text
//   PlainBudget                      what builders that pack hold plainly, for their text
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

// Whether a builder packs children (JsonContent::run). Only a reader whose
// every consumer walks containers through items_of / entries_of asks for
// it: the command reader, whose text comes from anyone, at any length.
enum class RunPacking : uint8_t { none, packed };

// What the builders of one text hold as plain values (a JsonContent each,
// keys and strings' heap bytes), against the least text their events can
// have come from. A plain value costs a hundred bytes and more where its
// text may take two: past an allowance that any ordinary command stays
// within, a builder packs the children of the container it is filling once
// the plain values outgrow kPlainPerTextByte for each byte of that text, so
// the whole never costs more than a few bytes per byte of text. Builders
// reading parts of one text one after another (a batch's documents) share
// one.
class PlainBudget {
 public:
  static constexpr uint64_t kPlainPerTextByte = 2;
  static constexpr uint64_t kAllowance = uint64_t{4} << 20;

  // A smaller allowance packs smaller texts (none: any container past the
  // first few children).
  explicit PlainBudget(uint64_t allowance = kAllowance) : allowance_(allowance) {}

  void read(uint64_t text_bytes) { text_ += text_bytes; }
  void hold(uint64_t bytes) { plain_ += bytes; }
  void release(uint64_t bytes) { plain_ -= bytes; }
  bool exceeded() const { return plain_ > kPlainPerTextByte * text_ + allowance_; }

 private:
  uint64_t allowance_;
  uint64_t plain_ = 0;
  uint64_t text_ = 0;
};

// Builds one JsonContent from events, enforcing the nesting limit. After a
// false return, failure() says why. Finished values wait on one stack until
// their container closes, so each container's members are moved once into a
// vector of the exact size instead of growing it one member at a time.
// With RunPacking::packed, a container's children go into a run (PackedRun)
// from the moment an array's first kLeafRunLength elements are leaves, or
// from the moment the budget is exceeded as a child joins the container;
// the children waiting on the stack go into the run then, and every later
// child as it is met, so they never wait there. Readers see the same values
// either way.
class ContentBuilder final : public JsonEvents {
 public:
  explicit ContentBuilder(RunPacking packing = RunPacking::none, PlainBudget* shared = nullptr)
      : packing_(packing), shared_(shared) {}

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
  // An open container: where its members start on the two stacks, what its
  // waiting children cost, and its run once it packs them.
  struct OpenContainer {
    size_t first_value = 0;
    size_t first_key = 0;
    bool array = false;
    bool leaves_so_far = false;  // an array that packs, none but leaves met yet
    uint64_t plain = 0;
    std::unique_ptr<PackedRun> run;
  };

  bool leaf(JsonContent&& value, uint64_t text_bytes);
  bool add(JsonContent&& value, uint64_t cost);
  bool open(bool array);
  bool close();
  JsonContent take_children(OpenContainer& container);
  void take_into_run(OpenContainer& container);
  PlainBudget& budget() { return shared_ != nullptr ? *shared_ : own_budget_; }

  RunPacking packing_;
  PlainBudget* shared_;
  PlainBudget own_budget_;
  JsonContent root_;
  std::vector<JsonContent> values_;  // members of the open containers, outermost first
  std::vector<std::string> keys_;    // keys of the open objects' members, likewise
  std::vector<OpenContainer> open_;
  std::string failure_;
};

Result<JsonContent, JsonReadError> parse_content(std::string_view text);
Result<nlohmann::json, JsonReadError> parse_value_tree(std::string_view text);

}  // namespace morvex::core::json
