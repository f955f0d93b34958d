#include "engine/data/json/json_document_part_reader.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json_parser.h"
#include "core/json/quick_text_reader.h"

namespace morvex::engine::data::json {

namespace {

namespace cj = core::json;

constexpr std::string_view kValueMember = "value";

// Events of one stored row, forwarded to a content builder as far as the
// path read needs them. The row object is depth 1; the value region is the
// `value` member of the row.
class DocumentPartEvents {
 public:
  explicit DocumentPartEvents(const std::vector<JsonPathSegment>& path) : path_(path) {}

  bool null() { return scalar([&] { return builder_.null(); }); }
  bool boolean(bool value) { return scalar([&] { return builder_.boolean(value); }); }
  bool unsigned_integer(uint64_t value) { return scalar([&] { return builder_.unsigned_integer(value); }); }
  bool signed_integer(int64_t value) { return scalar([&] { return builder_.signed_integer(value); }); }
  bool floating(double value) { return scalar([&] { return builder_.floating(value); }); }
  // Decides for the string value about to be read; string() or
  // skipped_string() follows at once.
  bool keeps_next_string() {
    string_start_ = in_region() ? start() : Start::whole;
    return string_start_ == Start::prefix || string_start_ == Start::whole;
  }
  bool string(std::string&& value) { return builder_.string(std::move(value)); }
  bool skipped_string() { return string_start_ == Start::placeholder ? builder_.null() : true; }

  bool begin_object() { return begin(true); }
  bool begin_array() { return begin(false); }
  bool end_object() { return end(true); }
  bool end_array() { return end(false); }

  bool key(std::string&& name) {
    switch (use_of_key(name)) {
      case KeyUse::build: return builder_.key(std::move(name));
      case KeyUse::skip: return true;
      case KeyUse::refuse: return false;
    }
    return false;
  }
  // A member name without escapes, as its text: the names of skipped
  // members are never made into strings.
  bool plain_key(std::string_view name) {
    switch (use_of_key(name)) {
      case KeyUse::build: return builder_.key(std::string(name));
      case KeyUse::skip: return true;
      case KeyUse::refuse: return false;
    }
    return false;
  }

  DocumentPartContent take() { return DocumentPartContent{builder_.take(), deepest_, longest_array_}; }

 private:
  // What is done with a container of the value region and its members.
  enum class Mode : uint8_t {
    prefix,  // on the way to the path: members decided by the segment at path_at
    whole,   // the part itself or inside it: everything built
    skip,    // off the path: nothing built
  };
  // What is done with a value that starts in the value region.
  enum class Start : uint8_t { prefix, whole, placeholder, skip };

  struct Region {
    Mode mode = Mode::whole;
    bool object = false;
    size_t path_at = 0;      // Mode::prefix: the segment its members answer to
    uint64_t elements = 0;   // arrays: elements begun so far
  };

  enum class KeyUse : uint8_t { build, skip, refuse };

  // What is done with a member name just read.
  KeyUse use_of_key(std::string_view name) {
    if (regions_.empty()) {
      if (outer_depth_ == 1 && name == kValueMember) {
        if (value_seen_) return KeyUse::refuse;  // the checking road refuses the repeat
        value_seen_ = true;
        value_next_ = true;
      }
      return KeyUse::build;
    }
    const Region& parent = regions_.back();
    if (parent.mode == Mode::skip) return KeyUse::skip;
    if (parent.mode == Mode::prefix) {
      const JsonPathSegment& segment = path_[parent.path_at];
      if (segment.kind != JsonPathSegment::Kind::key || name != segment.key) {
        member_start_ = Start::skip;
        return KeyUse::skip;
      }
      member_start_ = on_path(parent.path_at + 1);
    }
    return KeyUse::build;
  }

  Start on_path(size_t path_at) const { return path_at == path_.size() ? Start::whole : Start::prefix; }

  bool in_region() const { return value_next_ || !regions_.empty(); }

  // Decides for a value about to start in the value region, counting it
  // among its array's elements.
  Start start() {
    if (regions_.empty()) {
      value_next_ = false;
      next_path_at_ = 0;
      return on_path(0);
    }
    Region& parent = regions_.back();
    uint64_t element = 0;
    if (!parent.object) {
      element = parent.elements++;
      longest_array_ = std::max(longest_array_, parent.elements);
    }
    switch (parent.mode) {
      case Mode::whole: return Start::whole;
      case Mode::skip: return Start::skip;
      case Mode::prefix: break;
    }
    next_path_at_ = parent.path_at + 1;
    if (parent.object) return member_start_;
    const JsonPathSegment& segment = path_[parent.path_at];
    if (segment.kind == JsonPathSegment::Kind::index && segment.index == element) return on_path(next_path_at_);
    return Start::placeholder;
  }

  template <class Forward>
  bool scalar(Forward forward) {
    if (!in_region()) return forward();
    switch (start()) {
      case Start::prefix:
      case Start::whole: return forward();
      case Start::placeholder: return builder_.null();
      case Start::skip: return true;
    }
    return true;
  }

  bool begin(bool object) {
    if (!in_region()) {
      if (outer_depth_ == 0 && !object) return false;  // only the object form is read here
      ++outer_depth_;
      return object ? builder_.begin_object() : builder_.begin_array();
    }
    const Start how = start();
    Region region{Mode::skip, object, next_path_at_, 0};
    bool forwarded = true;
    switch (how) {
      case Start::prefix:
        region.mode = Mode::prefix;
        forwarded = object ? builder_.begin_object() : builder_.begin_array();
        break;
      case Start::whole:
        region.mode = Mode::whole;
        forwarded = object ? builder_.begin_object() : builder_.begin_array();
        break;
      case Start::placeholder: forwarded = builder_.null(); break;
      case Start::skip: break;
    }
    regions_.push_back(region);
    deepest_ = std::max(deepest_, regions_.size());
    return forwarded && outer_depth_ + regions_.size() <= cj::kMaxDepth;
  }

  bool end(bool object) {
    if (regions_.empty()) {
      --outer_depth_;
      return object ? builder_.end_object() : builder_.end_array();
    }
    const Mode mode = regions_.back().mode;
    regions_.pop_back();
    if (mode == Mode::skip) return true;
    return object ? builder_.end_object() : builder_.end_array();
  }

  const std::vector<JsonPathSegment>& path_;
  cj::ContentBuilder builder_;
  size_t outer_depth_ = 0;  // open containers outside the value region
  bool value_seen_ = false;
  bool value_next_ = false;  // the next value begins the value region
  std::vector<Region> regions_;
  Start member_start_ = Start::skip;  // an on-the-way object's next member, decided at its key
  Start string_start_ = Start::skip;  // the string value being read
  size_t next_path_at_ = 0;           // the segment a container begun now answers to
  size_t deepest_ = 0;
  uint64_t longest_array_ = 0;
};

}  // namespace

std::optional<DocumentPartContent> read_document_part_content(std::string_view row_text, const JsonPath& path) {
  DocumentPartEvents events(path.segments());
  auto read = cj::quick::QuickTextReader<DocumentPartEvents>(row_text, events).run();
  if (!read) return std::nullopt;
  size_t at = *read;
  while (at < row_text.size() &&
         (row_text[at] == ' ' || row_text[at] == '\t' || row_text[at] == '\n' || row_text[at] == '\r'))
    ++at;
  if (at != row_text.size()) return std::nullopt;
  return events.take();
}

}  // namespace morvex::engine::data::json
