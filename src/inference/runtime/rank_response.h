// The answer to a passage-ranking request, the payload of "inference_ranking":
//   RankResponse {items: [RankRuntimeOutcome]}
//   RankRuntimeOutcome, tagged by its member `status`:
//     "ok"    {index: u64, score: f32}             the passage and its score
//     "error" {index: u64, code, message}          the passage was not scored
// Every field is required. Written as compact text, the tag first and the
// fields in this order (a score as the shortest text that reads back to the
// same 32-bit float, non-finite as null), or as a value tree (the score
// widened); read from buffered content or a value tree, object or array form
// (an outcome's array starts with its tag), undeclared members skipped, a
// repeat refused. On buffered content the tag may also be 0 or 1.
//
// API:
//   RankRuntimeOutcome::ok(index, score) / ::error(index, code, message)
//   outcome.scored() / outcome.failed()      the variant's fields, or null
//   each record: serialize(writer) / to_value_tree() / deserialize(content, source) / deserialize(tree)
#pragma once

#include <variant>

#include "core/json/record_members.h"

namespace morvex::inference::runtime {

struct RankScored {
  uint64_t index = 0;
  float score = 0;
  friend bool operator==(const RankScored&, const RankScored&) = default;
};

struct RankFailed {
  uint64_t index = 0;
  std::string code;
  std::string message;
  friend bool operator==(const RankFailed&, const RankFailed&) = default;
};

class RankRuntimeOutcome {
 public:
  RankRuntimeOutcome() = default;
  static RankRuntimeOutcome ok(uint64_t index, float score) { return RankRuntimeOutcome(RankScored{index, score}); }
  static RankRuntimeOutcome error(uint64_t index, std::string code, std::string message) {
    return RankRuntimeOutcome(RankFailed{index, std::move(code), std::move(message)});
  }

  const RankScored* scored() const { return std::get_if<RankScored>(&outcome_); }
  const RankFailed* failed() const { return std::get_if<RankFailed>(&outcome_); }

  MORVEX_RECORD_MEMBERS(RankRuntimeOutcome);

 private:
  explicit RankRuntimeOutcome(std::variant<RankScored, RankFailed> outcome) : outcome_(std::move(outcome)) {}

  std::variant<RankScored, RankFailed> outcome_;
};

struct RankResponse {
  std::vector<RankRuntimeOutcome> items;

  MORVEX_RECORD_MEMBERS(RankResponse);
};

}  // namespace morvex::inference::runtime
