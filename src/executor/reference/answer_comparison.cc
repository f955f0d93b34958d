/*
 * Walks two JSON values side by side and gathers lines of text on the places where they part.
 * answer_differences hands both values to a Comparison, whose compare calls itself on list items
 * and object members while members_ holds the keys from the root down to the current value. The
 * kinds are checked first, then masked decides from those keys whether the value may differ, and
 * only then are the contents compared. take hands over the lines once the walk is done.
 */
#include "executor/reference/answer_comparison.h"

#include <algorithm>

#include "executor/reference/command_examples.h"

namespace morvex::executor::reference {

namespace json = core::json;
using json::JsonContent;

namespace {

// The members that differ between runs, by the last members of their path:
// a commit's wall clock; an event's wall clock and the hashes it goes into;
// the memory the host has; the hash of the hub's dataset, whose bundle
// holds the wall clock of the events it was made from.
constexpr std::string_view kMasked[] = {
    "committed_at",        "event.timestamp",           "event.hash",
    "event.previous_hash", "memory_budget.total_bytes", "memory_budget.usable_host_bytes",
    "manifest_hash",
};

// Matches a pattern against the end of the key path, last part first. For `event.hash` and the
// keys `data`, `event`, `hash` it compares `hash` with `hash`, then `event` with `event`, and the
// emptied pattern means a match. The keys `block`, `hash` fail at the second step, and the lone
// key `hash` runs out of members.
bool masked(const std::vector<std::string_view>& members) {
  return std::ranges::any_of(kMasked, [&](std::string_view pattern) {
    size_t at = members.size();
    while (!pattern.empty()) {
      if (at == 0) return false;
      const size_t dot = pattern.rfind('.');
      const std::string_view last = dot == std::string_view::npos ? pattern : pattern.substr(dot + 1);
      if (members[--at] != last) return false;
      pattern = dot == std::string_view::npos ? std::string_view() : pattern.substr(0, dot);
    }
    return true;
  });
}

class Comparison {
 public:
  explicit Comparison(size_t limit) : limit_(limit) {}

  void compare(const JsonContent& printed, const JsonContent& fresh, const std::string& where) {
    if (found_.size() >= limit_) return;
    if (printed.kind != fresh.kind) {
      differ(where, printed, fresh);
      return;
    }
    // Comes after the kind check, so a masked member that turns from a number into a string is
    // still reported. Everything below a masked member is skipped with it. List positions are not
    // in members_, so they play no part in the match.
    if (!members_.empty() && masked(members_)) return;
    switch (printed.kind) {
      case JsonContent::Kind::sequence:
        if (printed.items.size() != fresh.items.size()) {
          found_.push_back(place(where) + ": the page has " + std::to_string(printed.items.size()) +
                           " items, the run " + std::to_string(fresh.items.size()));
          return;
        }
        for (size_t at = 0; at < printed.items.size(); ++at) {
          compare(printed.items[at], fresh.items[at], where + "[" + std::to_string(at) + "]");
        }
        return;
      case JsonContent::Kind::map:
        if (printed.entries.size() != fresh.entries.size()) {
          differ(where, printed, fresh);
          return;
        }
        // Members are paired by position, so the same keys in another order count as a difference.
        for (size_t at = 0; at < printed.entries.size(); ++at) {
          const auto& [key, value] = printed.entries[at];
          if (key != fresh.entries[at].key) {
            found_.push_back(place(where) + ": the page has the member `" + key + "` where the run has `" +
                             fresh.entries[at].key + "`");
            return;
          }
          members_.push_back(key);
          compare(value, fresh.entries[at].value, where.empty() ? key : where + "." + key);
          members_.pop_back();
        }
        return;
      default:
        if (!(printed == fresh)) differ(where, printed, fresh);
    }
  }

  std::vector<std::string> take() && { return std::move(found_); }

 private:
  static std::string place(const std::string& where) { return where.empty() ? std::string("the answer") : where; }

  void differ(const std::string& where, const JsonContent& printed, const JsonContent& fresh) {
    constexpr size_t kShown = 160;
    const auto cut = [](std::string text) { return text.size() > kShown ? text.substr(0, kShown) + "..." : text; };
    found_.push_back(place(where) + ": the page has " + cut(compact_text(printed)) + ", the run " +
                     cut(compact_text(fresh)));
  }

  size_t limit_;
  // Views into the keys of the printed value, which has to outlive the walk.
  std::vector<std::string_view> members_;
  std::vector<std::string> found_;
};

}  // namespace

std::span<const std::string_view> masked_member_paths() { return kMasked; }

std::vector<std::string> answer_differences(const JsonContent& printed, const JsonContent& fresh, size_t limit) {
  Comparison comparison(limit);
  comparison.compare(printed, fresh, "");
  return std::move(comparison).take();
}

}  // namespace morvex::executor::reference
