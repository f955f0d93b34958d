#include "core/json/json_parser.h"

#include <iterator>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "core/json/json_quick_reader.h"

namespace morvex::core::json {

namespace {

// A character iterator that records how far nlohmann's lexer has read, so a
// stop requested by the events can be reported at the place it happened.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, const char** mark) : at_(at), mark_(mark) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    if (mark_ != nullptr) *mark_ = at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char** mark_ = nullptr;
};

// nlohmann's syntax text is "[json.exception.parse_error.101] parse error at
// line 1, column 4: syntax error while parsing value - invalid literal; last
// read: 'nul'"; keep the cause only, in our words where we have them.
std::string syntax_message(const std::string& what, bool at_end) {
  std::string_view text = what;
  size_t dash = text.find(" - ");
  if (dash != std::string_view::npos) text.remove_prefix(dash + 3);
  size_t last = text.find("; last read");
  std::string_view cause = text.substr(0, last);
  if (cause.find("unexpected end of input") != std::string_view::npos) return "EOF while parsing a value";
  if (cause.starts_with("invalid literal")) return at_end ? "EOF while parsing a value" : "expected ident";
  if (cause.find("ill-formed UTF-8") != std::string_view::npos) return "invalid unicode code point";
  if (cause.find("control character") != std::string_view::npos)
    return "control character (\\u0000-\\u001F) found while parsing a string";
  if (cause.find("missing or wrong low surrogate") != std::string_view::npos ||
      cause.find("surrogate") != std::string_view::npos)
    return "lone leading surrogate in hex escape";
  if (cause.find("escape") != std::string_view::npos) return "invalid escape";
  if (cause.find("number overflow") != std::string_view::npos) return "number out of range";
  if (cause.find("number") != std::string_view::npos) return "invalid number";
  if (cause.find("expected value") != std::string_view::npos || cause.find("expected '[', '{', or a literal") != std::string_view::npos)
    return "expected value";
  if (cause.find("name separator") != std::string_view::npos || cause.find("expected ':'") != std::string_view::npos)
    return "expected `:`";
  if (cause.find("expected ',' or '}'") != std::string_view::npos) return "expected `,` or `}`";
  if (cause.find("expected ',' or ']'") != std::string_view::npos) return "expected `,` or `]`";
  if (cause.find("expected string literal") != std::string_view::npos) return "key must be a string";
  return "syntax error: " + std::string(cause);
}

// Forwards nlohmann's SAX calls to our event interface and keeps the first
// syntax error.
class SaxBridge {
 public:
  SaxBridge(JsonEvents& events, const char* begin, size_t text_size, const char** mark)
      : events_(events), begin_(begin), text_size_(text_size), mark_(mark) {}

  bool null() { return events_.null(); }
  bool boolean(bool value) { return events_.boolean(value); }
  bool number_integer(nlohmann::json::number_integer_t value) {
    // Only negative numbers arrive here; "-0" is the float negative zero.
    if (value == 0) return events_.floating(-0.0);
    return events_.signed_integer(value);
  }
  bool number_unsigned(nlohmann::json::number_unsigned_t value) { return events_.unsigned_integer(value); }
  bool number_float(nlohmann::json::number_float_t value, const std::string&) { return events_.floating(value); }
  bool string(std::string& value) { return events_.string(std::move(value)); }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) { return events_.begin_object(); }
  bool key(std::string& name) { return events_.key(std::move(name)); }
  bool end_object() { return events_.end_object(); }
  bool start_array(std::size_t) { return events_.begin_array(); }
  bool end_array() { return events_.end_array(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
    syntax_ = true;
    // The lexer counts one read past the last byte when the text ran out.
    message_ = syntax_message(error.what(), position > text_size_);
    position_ = position;
    return false;
  }

  bool syntax() const { return syntax_; }
  const std::string& message() const { return message_; }
  size_t position() const { return position_; }
  size_t read_so_far() const { return static_cast<size_t>(*mark_ - begin_); }

 private:
  JsonEvents& events_;
  const char* begin_;
  size_t text_size_;
  const char** mark_;
  bool syntax_ = false;
  std::string message_;
  size_t position_ = 0;
};

}  // namespace

Result<size_t, JsonStop> run_events(std::string_view text, JsonEvents& events) {
  // nlohmann skips a leading byte-order mark; JSON text has none.
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF)
    return std::unexpected(JsonStop{false, "expected value", 1});
  const char* begin = text.data();
  const char* mark = begin;
  SaxBridge bridge(events, begin, text.size(), &mark);
  CountingIterator first(begin, &mark);
  CountingIterator last(begin + text.size(), nullptr);
  bool ok = nlohmann::json::sax_parse(first, last, &bridge, nlohmann::json::input_format_t::json, /*strict=*/false);
  if (ok) return bridge.read_so_far();
  if (bridge.syntax()) {
    size_t at = bridge.position();
    return std::unexpected(JsonStop{false, bridge.message(), at > text.size() ? text.size() : at});
  }
  return std::unexpected(JsonStop{true, std::string(), bridge.read_so_far()});
}

namespace {

// What a plain value holds: itself, and its text's heap bytes when the text
// is too long to be held inside it.
uint64_t heap_bytes(const std::string& text) { return text.capacity() > 15 ? text.capacity() + 17 : 0; }
constexpr uint64_t kValueBytes = sizeof(JsonContent);
// A closed container: itself and its vector's block.
constexpr uint64_t kContainerBytes = sizeof(JsonContent) + 16;

// The fewest bytes of text a number's event can come from.
uint64_t digits(uint64_t value) {
  uint64_t count = 1;
  while (value >= 10) {
    value /= 10;
    ++count;
  }
  return count;
}

}  // namespace

// Each value's text is counted with one byte more: the comma after it, or
// the bracket closing its container after the last.
bool ContentBuilder::leaf(JsonContent&& value, uint64_t text_bytes) {
  if (packing_ == RunPacking::packed) {
    budget().read(text_bytes + 1);
    const uint64_t cost = kValueBytes + heap_bytes(value.text);
    budget().hold(cost);
    return add(std::move(value), cost);
  }
  return add(std::move(value), 0);
}

bool ContentBuilder::add(JsonContent&& value, uint64_t cost) {
  if (open_.empty()) {
    root_ = std::move(value);
    return true;
  }
  OpenContainer& container = open_.back();
  // A member's cost is its key's as well.
  if (packing_ == RunPacking::packed && !container.array) cost += sizeof(std::string) + heap_bytes(keys_.back());
  if (packing_ == RunPacking::packed && container.run == nullptr) {
    if (container.leaves_so_far) {
      container.leaves_so_far = PackedRun::is_leaf(value);
      if (container.leaves_so_far && values_.size() - container.first_value + 1 == kLeafRunLength)
        take_into_run(container);
    }
    if (container.run == nullptr && budget().exceeded()) take_into_run(container);
  }
  if (container.run != nullptr) {
    if (container.array) {
      container.run->push(value);
    } else {
      container.run->push(keys_.back(), value);
      keys_.pop_back();
    }
    budget().release(cost);
    return true;
  }
  values_.push_back(std::move(value));
  container.plain += cost;
  return true;
}

// The container's children so far, at the top of the stacks, start its run,
// which takes every child from here on.
void ContentBuilder::take_into_run(OpenContainer& container) {
  container.run = std::make_unique<PackedRun>(!container.array);
  PackedRun& run = *container.run;
  const size_t count = values_.size() - container.first_value;
  for (size_t at = 0; at < count; ++at) {
    if (container.array) {
      run.push(values_[container.first_value + at]);
    } else {
      run.push(keys_[container.first_key + at], values_[container.first_value + at]);
    }
  }
  values_.resize(container.first_value);
  // An object's key whose value is being added stays on the stack.
  if (!container.array) {
    const auto first = keys_.begin() + static_cast<std::ptrdiff_t>(container.first_key);
    keys_.erase(first, first + static_cast<std::ptrdiff_t>(count));
  }
  budget().release(container.plain);
  container.plain = 0;
}

bool ContentBuilder::open(bool array) {
  if (open_.size() >= kMaxDepth) {
    failure_ = std::string(kRecursionLimitMessage);
    return false;
  }
  OpenContainer& container = open_.emplace_back();
  container.first_value = values_.size();
  container.first_key = keys_.size();
  container.array = array;
  container.leaves_so_far = array && packing_ == RunPacking::packed;
  if (packing_ == RunPacking::packed) budget().read(1);
  return true;
}

bool ContentBuilder::null() { return leaf(JsonContent::null(), 4); }
bool ContentBuilder::boolean(bool value) { return leaf(JsonContent::boolean(value), value ? 4 : 5); }
bool ContentBuilder::unsigned_integer(uint64_t value) {
  return leaf(JsonContent::unsigned_integer(value), packing_ == RunPacking::packed ? digits(value) : 0);
}
bool ContentBuilder::signed_integer(int64_t value) {
  const uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return leaf(JsonContent::signed_integer(value), packing_ == RunPacking::packed ? 1 + digits(magnitude) : 0);
}
// "-0" is the shortest text a float comes from.
bool ContentBuilder::floating(double value) { return leaf(JsonContent::floating(value), 2); }
bool ContentBuilder::string(std::string&& value) {
  const uint64_t text_bytes = value.size() + 2;
  return leaf(JsonContent::string(std::move(value)), text_bytes);
}
bool ContentBuilder::begin_object() { return open(false); }
bool ContentBuilder::key(std::string&& name) {
  if (packing_ == RunPacking::packed) {
    budget().read(name.size() + 3);
    budget().hold(sizeof(std::string) + heap_bytes(name));
  }
  keys_.push_back(std::move(name));
  return true;
}
bool ContentBuilder::end_object() { return close(); }
bool ContentBuilder::begin_array() { return open(true); }
bool ContentBuilder::end_array() { return close(); }

// The innermost container, closed, joins the one around it. Its own cost is
// a value's for a run (whose children are in the run) and a container's for
// a plain one, beside what its waiting children cost (`plain`, 0 for a run).
bool ContentBuilder::close() {
  OpenContainer container = std::move(open_.back());
  open_.pop_back();
  JsonContent value = take_children(container);
  if (packing_ != RunPacking::packed) return add(std::move(value), 0);
  budget().read(1);
  const uint64_t own = value.run != nullptr ? kValueBytes : kContainerBytes;
  budget().hold(own);
  return add(std::move(value), container.plain + own);
}

JsonContent ContentBuilder::take_children(OpenContainer& container) {
  if (container.run != nullptr) return JsonContent::packed(std::move(container.run));
  const auto first_value = values_.begin() + static_cast<std::ptrdiff_t>(container.first_value);
  if (container.array) {
    std::vector<JsonContent> items(std::make_move_iterator(first_value), std::make_move_iterator(values_.end()));
    values_.resize(container.first_value);
    return JsonContent::sequence(std::move(items));
  }
  const size_t count = values_.size() - container.first_value;
  std::vector<JsonEntry> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i)
    entries.push_back(JsonEntry{std::move(keys_[container.first_key + i]), std::move(values_[container.first_value + i])});
  values_.resize(container.first_value);
  keys_.resize(container.first_key);
  return JsonContent::map(std::move(entries));
}

Result<JsonContent, JsonReadError> parse_content(std::string_view text) {
  {
    ContentBuilder quick;
    if (auto read = quick_run_events(text, quick)) {
      size_t at = *read;
      while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
      if (at == text.size()) return quick.take();
    }
  }
  // Declined: the checking reader decides, and words any refusal.
  ContentBuilder builder;
  auto read = run_events(text, builder);
  if (!read) {
    const JsonStop& stop = read.error();
    return std::unexpected(JsonReadError(with_position(stop.by_events ? builder.failure() : stop.message, text, stop.offset)));
  }
  size_t at = *read;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  if (at != text.size()) return std::unexpected(JsonReadError(with_position("trailing characters", text, at + 1)));
  return builder.take();
}

Result<nlohmann::json, JsonReadError> parse_value_tree(std::string_view text) {
  MORVEX_ASSIGN_OR_RETURN(JsonContent content, parse_content(text));
  return to_value_tree(content);
}

}  // namespace morvex::core::json
