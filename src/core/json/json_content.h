// Buffered JSON content: a parsed value that keeps every object member in text
// order, repeated keys included, and keeps the three number kinds apart
// (non-negative integers as u64, negative ones as i64, every other number as
// f64; "-0" is the float negative zero). Command bodies and result payloads are
// held this way until their tag is known, then read field by field (see
// record_reader.h). The value tree (nlohmann::json) keeps one value per key,
// so it cannot stand in for this.
//
// API:
//   JsonContent                      the value; `kind` says which member holds it
//   JsonContent::null() / boolean(b) / unsigned_integer(u) / signed_integer(i)
//     / floating(f) / string(s) / sequence(items) / map(entries) / packed(run)   factories
//   describe(content)                "integer `5`", "string \"x\"", "map" ... for reader messages
//   item_count(content)              a sequence's elements, in `items` or in its run
//   items_of(content)                the same elements to walk, whichever form holds them
//   leading_items(content, count, scratch)   the first elements with an address, for binders
//   sequence_length(content)         a sequence's elements, those counted but not kept included
//   member_count(content) / entries_of(content)   a map's members likewise
//   PackedRun                        a container's children, packed (see below)
//   to_value_tree(content)           nlohmann::json (last repeated key wins); from an
//                                    rvalue, its strings and keys are moved, not copied
//   from_value_tree(value)           JsonContent (never throws)
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace morvex::core::json {

struct JsonEntry;
class PackedRun;

struct JsonContent {
  enum class Kind : uint8_t { null, boolean, unsigned_integer, signed_integer, floating, string, sequence, map };

  Kind kind = Kind::null;
  bool boolean_value = false;
  // Kind::sequence: elements that stood after `items` in the text and were
  // only counted (a command's surplus elements, whose refusal names their
  // number but never looks at them). Held in the padding after the two
  // one-byte members, so no value grows for it.
  uint32_t items_left_out = 0;
  // The number `kind` names; a value holds one number at most, so the three
  // share their place.
  union {
    uint64_t unsigned_value = 0;
    int64_t signed_value;
    double float_value;
  };
  std::string text;                // Kind::string
  std::vector<JsonContent> items;  // Kind::sequence, in text order
  std::vector<JsonEntry> entries;  // Kind::map, in text order, repeats kept
  // Kind::sequence or Kind::map from a builder that packs (ContentBuilder):
  // a container whose children would cost too much held one by one (a long
  // array of leaves, or any container once what the builder holds plainly
  // outgrows its text) holds them here instead, `items` and `entries` then
  // empty. Read them through item_count / items_of / leading_items and
  // member_count / entries_of.
  // A copy holds them in `items` or `entries`, so a value copied out of a
  // command's content is the plain form wherever it goes; a move keeps the run.
  std::unique_ptr<const PackedRun> run;

  JsonContent() = default;
  JsonContent(const JsonContent& other);
  JsonContent& operator=(const JsonContent& other);
  JsonContent(JsonContent&&) noexcept = default;
  JsonContent& operator=(JsonContent&&) noexcept = default;
  ~JsonContent();

  static JsonContent null() { return {}; }
  static JsonContent boolean(bool value);
  static JsonContent unsigned_integer(uint64_t value);
  static JsonContent signed_integer(int64_t value);
  static JsonContent floating(double value);
  static JsonContent string(std::string value);
  static JsonContent sequence(std::vector<JsonContent> items);
  static JsonContent map(std::vector<JsonEntry> entries);
  // A sequence, or a map when the run holds keys.
  static JsonContent packed(std::unique_ptr<const PackedRun> run);

  bool is_null() const { return kind == Kind::null; }

  friend bool operator==(const JsonContent&, const JsonContent&);
};

struct JsonEntry {
  std::string key;
  JsonContent value;

  friend bool operator==(const JsonEntry&, const JsonEntry&) = default;
};

// An array whose first this many elements are leaves is held as a run from
// the start: a long run of numbers or strings is the common huge member.
inline constexpr size_t kLeafRunLength = 128;

// The children of a container, packed. One 8-byte word each and a kind byte
// each only where their kinds differ, in blocks that never move once filled;
// a map's keys likewise, one word each. A leaf (null, a boolean, a number, a
// string, an empty array or object) is its word: a u64, an i64's bits, a
// double's bits, 1 or 0 for a boolean, where a string's text is held, 0
// otherwise. A child that is a container is its compact text (packed_text.h),
// held like a string's and read again into a value only when a reader walks
// to it. Text of small numbers ("1,") or short strings takes two to four
// bytes for each of its bytes here, a small container ("[1],", {"a":1})
// about as much, where a JsonContent per child would take over a hundred.
// Built once, then only read; any thread may read it.
class PackedRun {
 public:
  using Kind = JsonContent::Kind;

  // A map's run holds a key before each value.
  explicit PackedRun(bool keyed = false) : keyed_(keyed) {}

  // Whether `value` is a leaf: no container, or an empty one.
  static bool is_leaf(const JsonContent& value);

  bool keyed() const { return keyed_; }
  size_t size() const { return words_.size(); }
  Kind kind_at(size_t at) const { return kinds_.empty() ? uniform_ : kinds_[at]; }
  uint64_t word_at(size_t at) const { return words_[at]; }
  std::string_view key_at(size_t at) const { return text_of(keys_[at]); }
  // The text a word places: a string element's, or a container child's
  // compact text.
  std::string_view text_of(uint64_t word) const;
  // The kind every element has, if they all have one.
  std::optional<Kind> uniform_kind() const {
    if (!kinds_.empty() || words_.empty()) return std::nullopt;
    return uniform_;
  }
  // Element `at` (a map's: its value) as a value of its own; `into` (a
  // leaf, or a fresh value) is overwritten, which costs less than a new
  // value per element.
  void load(size_t at, JsonContent& into) const { load(kind_at(at), word_at(at), into); }
  void load(Kind kind, uint64_t word, JsonContent& into) const;
  // A keyed run's member `at`, its key and its value, likewise.
  void load(size_t at, JsonEntry& into) const;
  JsonContent at(size_t at) const;

  // `each(kind, word)` for every element in order; stops at the first false.
  // A container's word is only for load().
  template <class Each>
  bool for_each(Each&& each) const {
    if (kinds_.empty()) {
      for (uint64_t word : words_)
        if (!each(uniform_, word)) return false;
      return true;
    }
    auto kind = kinds_.begin();
    for (auto word = words_.begin(); word != words_.end(); ++word, ++kind)
      if (!each(*kind, *word)) return false;
    return true;
  }

  // The next element of an unkeyed run, the next member of a keyed one.
  void push(const JsonContent& value);
  void push(std::string_view key, const JsonContent& value);

  // The compact text of element `at`, a container's as it is held, for a
  // writer of the same form.
  void write_packed_at(size_t at, std::string& out) const;

 private:
  void push(Kind kind, uint64_t word);
  uint64_t keep_text(std::string_view text);

  bool keyed_;
  std::deque<uint64_t> words_;
  std::deque<Kind> kinds_;  // empty while every element is of uniform_
  Kind uniform_ = Kind::null;
  std::deque<uint64_t> keys_;       // a keyed run's: where each key's text is held
  std::vector<std::string> texts_;  // texts' lengths and bytes, block by block
};

// One step of a walk over a container's children whichever form holds
// them (`Element`: JsonContent for a sequence's elements, JsonEntry for a
// map's members). A child of a run is made up as the iterator reaches it:
// a reference to it holds until the iterator moves on (a range-for body's
// whole step); a container is read again from its text once per step.
template <class Element>
class ContentStep {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = Element;
  using difference_type = std::ptrdiff_t;
  using pointer = const Element*;
  using reference = const Element&;

  ContentStep() = default;
  ContentStep(const Element* plain, const PackedRun* run, size_t at) : plain_(plain), run_(run), at_(at) {}

  reference operator*() const {
    if (run_ == nullptr) return plain_[at_];
    if (made_at_ != at_) {
      run_->load(at_, made_);
      made_at_ = at_;
    }
    return made_;
  }
  pointer operator->() const { return &**this; }
  // Whether the child stood at is made up, held by the iterator.
  bool made_up() const { return run_ != nullptr; }
  // That child, moved out (the iterator makes it up again if asked).
  Element take() const {
    (void)**this;
    made_at_ = SIZE_MAX;
    return std::move(made_);
  }
  // The child's value (a member's value) with an address that outlasts the
  // step: its own where the container holds it plainly, else moved into
  // `holder`.
  const JsonContent& value_into(JsonContent& holder) const {
    if constexpr (std::is_same_v<Element, JsonEntry>) {
      if (!made_up()) return (**this).value;
      holder = take().value;
    } else {
      if (!made_up()) return **this;
      holder = take();
    }
    return holder;
  }
  ContentStep& operator++() {
    ++at_;
    return *this;
  }
  ContentStep operator++(int) {
    ContentStep before = *this;
    ++at_;
    return before;
  }
  friend bool operator==(const ContentStep& a, const ContentStep& b) { return a.at_ == b.at_; }

 private:
  const Element* plain_ = nullptr;
  const PackedRun* run_ = nullptr;
  size_t at_ = 0;
  mutable size_t made_at_ = SIZE_MAX;
  mutable Element made_;
};

// A container's children whichever form holds them, for a reader that
// walks them: a sequence's elements (ContentItems) or a map's members
// (ContentEntries). Any other value has none here.
template <class Element>
class ContentChildren {
 public:
  using iterator = ContentStep<Element>;

  explicit ContentChildren(const JsonContent& container) {
    constexpr bool elements = std::is_same_v<Element, JsonContent>;
    if (container.kind != (elements ? JsonContent::Kind::sequence : JsonContent::Kind::map)) return;
    if (container.run != nullptr) {
      run_ = container.run.get();
      size_ = run_->size();
    } else if constexpr (elements) {
      plain_ = container.items.data();
      size_ = container.items.size();
    } else {
      plain_ = container.entries.data();
      size_ = container.entries.size();
    }
  }

  iterator begin() const { return iterator(plain_, run_, 0); }
  iterator end() const { return iterator(plain_, run_, size_); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Child `at` as one of its own (a copy where the container holds it plainly).
  Element at(size_t at) const {
    if (run_ == nullptr) return plain_[at];
    Element made;
    run_->load(at, made);
    return made;
  }

 private:
  const Element* plain_ = nullptr;
  const PackedRun* run_ = nullptr;
  size_t size_ = 0;
};

using ContentItems = ContentChildren<JsonContent>;
using ContentEntries = ContentChildren<JsonEntry>;

// How a reader message names a value it did not expect.
std::string describe(const JsonContent& content);

inline size_t item_count(const JsonContent& content) {
  if (content.kind != JsonContent::Kind::sequence) return 0;
  return content.run != nullptr ? content.run->size() : content.items.size();
}
inline size_t member_count(const JsonContent& content) {
  if (content.kind != JsonContent::Kind::map) return 0;
  return content.run != nullptr ? content.run->size() : content.entries.size();
}
inline ContentEntries entries_of(const JsonContent& content) { return ContentEntries(content); }
inline ContentItems items_of(const JsonContent& content) { return ContentItems(content); }
inline size_t sequence_length(const JsonContent& content) { return item_count(content) + content.items_left_out; }
// The first `count` elements of a sequence (all of them when it has fewer),
// each with an address: its own where `items` holds them, else made up from
// its run into `scratch`, which must outlive every use of the span.
std::span<const JsonContent> leading_items(const JsonContent& sequence, size_t count, std::vector<JsonContent>& scratch);

nlohmann::json to_value_tree(const JsonContent& content);
nlohmann::json to_value_tree(JsonContent&& content);
JsonContent from_value_tree(const nlohmann::json& value);

}  // namespace morvex::core::json
