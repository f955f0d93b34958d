// Scrubbing one secret, in each shape a provider may echo it in, out of texts and errors.
#include "inference/error/secret_scrub.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "core/base64.h"
#include "core/hex.h"
#include "inference/error/redact_secrets.h"

namespace morvex::inference::error {

namespace {

// A stretch of the text to redact, [begin, end) in bytes.
struct ScrubbedStretch {
  size_t begin;
  size_t end;
};

bool scrub_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char scrub_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int scrub_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = scrub_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Whether a "%XX" escape (either case of digits) starts at `at`.
bool scrub_escape_at(std::string_view text, size_t at) {
  return text[at] == '%' && at + 2 < text.size() && scrub_hex_digit(text[at + 1]) >= 0 &&
         scrub_hex_digit(text[at + 2]) >= 0;
}

// A rendering of the text that runs are looked for in: its bytes and, for
// each, the place in the text it comes from. A byte stands for one byte of
// the text, or for a whole "%XX" escape when `escapes` (the escape's first
// byte is its place).
struct ScrubView {
  std::string bytes;
  std::vector<size_t> places;
  bool escapes = false;

  size_t end_of(std::string_view text, size_t index) const {
    const size_t place = places[index];
    return place + (escapes && scrub_escape_at(text, place) ? 3 : 1);
  }
};

std::string scrub_base64(std::string_view bytes, bool url) {
  std::string text;
  core::base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), text);
  if (url) {
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return text;
}

// The shapes of the secret its runs are looked for in as they stand: the key
// itself, and the base64 text of the key from each of its first three bytes
// on (where the key stands in a longer text being encoded, the encoding of
// its part from the first whole group on is one of these), in both alphabets.
std::vector<std::string> scrub_shapes(std::string_view secret) {
  std::vector<std::string> shapes{std::string(secret)};
  for (size_t skip = 0; skip < 3 && skip < secret.size(); ++skip) {
    shapes.push_back(scrub_base64(secret.substr(skip), false));
    shapes.push_back(scrub_base64(secret.substr(skip), true));
  }
  return shapes;
}

// The shapes whose letters may come in either case, in lower case: the key's
// hexadecimal text and its percent-encoded text ("%73%6b..."). Each byte of
// the key starts a fresh pair of digits, so a run of either taken from a
// longer encoded text is a run of these.
std::vector<std::string> scrub_folded_shapes(std::string_view secret) {
  const std::string hex = core::hex_bytes(std::span(reinterpret_cast<const uint8_t*>(secret.data()), secret.size()));
  std::string percent;
  percent.reserve(hex.size() / 2 * 3);
  for (size_t at = 0; at < hex.size(); at += 2) {
    percent.push_back('%');
    percent.append(hex, at, 2);
  }
  return {hex, percent};
}

std::string scrub_letters_and_digits(std::string_view text) {
  std::string kept;
  for (char c : text)
    if (scrub_alnum(c)) kept.push_back(c);
  return kept;
}

std::string scrub_lower_text(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = scrub_lower(c);
  return folded;
}

// The stretches found so far. Stretches that overlap become one as they are
// added, so a long echo costs one entry, not one per window.
class ScrubMarks {
 public:
  void add(size_t begin, size_t end) {
    if (!stretches_.empty() && stretches_.back().begin <= begin && begin < stretches_.back().end) {
      stretches_.back().end = std::max(stretches_.back().end, end);
      return;
    }
    stretches_.push_back({begin, end});
  }
  std::vector<ScrubbedStretch>& stretches() { return stretches_; }

 private:
  std::vector<ScrubbedStretch> stretches_;
};

// Marks every window of `bytes` that is a run of one of `shapes` (a window
// of kScrubbedRun bytes standing in a shape, or a shorter shape whole when
// `whole_short`), as the stretch of `text` from its first byte's place to
// the end of its last byte's; `view` none: the bytes are the text's own.
void scrub_mark_runs(std::string_view text, std::string_view bytes, const ScrubView* view,
                     const std::vector<std::string>& shapes, bool whole_short, ScrubMarks& marks) {
  const auto mark = [&](size_t first, size_t length) {
    if (view == nullptr) {
      marks.add(first, first + length);
    } else {
      marks.add(view->places[first], view->end_of(text, first + length - 1));
    }
  };
  // The first two bytes of every window, so that most places of a text are
  // passed over without hashing twelve bytes.
  const auto pair_at = [](std::string_view of, size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(of[at])) << 8 | static_cast<unsigned char>(of[at + 1]);
  };
  std::bitset<65536> openings;
  std::unordered_set<std::string_view> windows;
  for (const std::string& shape : shapes) {
    if (shape.size() >= kScrubbedRun) {
      for (size_t at = 0; at + kScrubbedRun <= shape.size(); ++at) {
        windows.insert(std::string_view(shape).substr(at, kScrubbedRun));
        openings.set(pair_at(shape, at));
      }
    } else if (whole_short && !shape.empty()) {
      for (size_t at = bytes.find(shape); at != std::string_view::npos; at = bytes.find(shape, at + 1))
        mark(at, shape.size());
    }
  }
  if (windows.empty()) return;
  for (size_t at = 0; at + kScrubbedRun <= bytes.size(); ++at)
    if (openings.test(pair_at(bytes, at)) && windows.contains(bytes.substr(at, kScrubbedRun))) mark(at, kScrubbedRun);
}

// The letters and digits of the text, whatever stands between them.
ScrubView scrub_spread_view(std::string_view text) {
  ScrubView view;
  for (size_t at = 0; at < text.size(); ++at) {
    if (!scrub_alnum(text[at])) continue;
    view.bytes.push_back(text[at]);
    view.places.push_back(at);
  }
  return view;
}

// The text with every "%XX" escape read as the byte it stands for, so the
// key with some or all of its characters escaped is seen as the key; none
// when the text holds no escape.
std::optional<ScrubView> scrub_unescaped_view(std::string_view text) {
  ScrubView view;
  view.escapes = true;
  bool escaped = false;
  for (size_t at = 0; at < text.size();) {
    view.places.push_back(at);
    if (scrub_escape_at(text, at)) {
      view.bytes.push_back(static_cast<char>(scrub_hex_digit(text[at + 1]) * 16 + scrub_hex_digit(text[at + 2])));
      at += 3;
      escaped = true;
    } else {
      view.bytes.push_back(text[at]);
      ++at;
    }
  }
  if (!escaped) return std::nullopt;
  return view;
}

bool scrub_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string scrub_secret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  const std::vector<std::string> shapes = scrub_shapes(secret);
  const std::vector<std::string> folded_shapes = scrub_folded_shapes(secret);
  ScrubMarks marks;
  // As it stands, and with its escapes read.
  scrub_mark_runs(text, text, nullptr, shapes, true, marks);
  if (const auto unescaped = scrub_unescaped_view(text))
    scrub_mark_runs(text, unescaped->bytes, &*unescaped, shapes, true, marks);
  // Spread out: the letters and digits of the text, whatever stands between
  // them, against those of each shape. A shape with fewer of them than a
  // run is left to the look at the text as it stands.
  ScrubView spread = scrub_spread_view(text);
  std::vector<std::string> spread_shapes;
  for (const std::string& shape : shapes) spread_shapes.push_back(scrub_letters_and_digits(shape));
  scrub_mark_runs(text, spread.bytes, &spread, spread_shapes, false, marks);
  // Hexadecimal and percent-encoded, the digits in any mix of cases: the
  // lower-cased text as it stands, and its lower-cased letters and digits
  // (the hexadecimal text with blanks or colons between its bytes).
  scrub_mark_runs(text, scrub_lower_text(text), nullptr, folded_shapes, true, marks);
  for (char& c : spread.bytes) c = scrub_lower(c);
  scrub_mark_runs(text, spread.bytes, &spread, {folded_shapes.front()}, false, marks);
  std::vector<ScrubbedStretch>& marked = marks.stretches();
  if (marked.empty()) return text;

  std::sort(marked.begin(), marked.end(),
            [](const ScrubbedStretch& a, const ScrubbedStretch& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t i = 0; i < marked.size();) {
    size_t begin = marked[i].begin;
    size_t end = marked[i].end;
    for (++i; i < marked.size() && marked[i].begin < end; ++i) end = std::max(end, marked[i].end);
    // Whole characters only, so the text stays valid UTF-8.
    while (begin > copied && scrub_continuation(text[begin])) --begin;
    while (end < text.size() && scrub_continuation(text[end])) ++end;
    out.append(text, copied, begin - copied);
    out.append(kRedacted);
    copied = end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

InferenceError scrub_secret(const InferenceError& error, std::string_view secret) {
  std::string message = scrub_secret(error.message(), secret);
  if (message == error.message()) return error;
  std::optional<registry::AvailabilityDetails> details;
  if (error.details() != nullptr) details = *error.details();
  using V = InferenceError::Variant;
  switch (error.variant()) {
    case V::llama_cpp: return InferenceError::llama_cpp(std::move(message));
    case V::provider: return InferenceError::provider(std::move(message));
    case V::registry: return InferenceError::registry(std::move(message));
    case V::io: return InferenceError::io(std::move(message));
    case V::not_supported: return InferenceError::not_supported(std::move(message));
    case V::invalid_model_spec: return InferenceError::invalid_model_spec(std::move(message));
    case V::registry_failure:
      return InferenceError::registry_failure(*error.registry_kind(), std::move(message), std::move(details));
    case V::provider_failure:
      return InferenceError::provider_failure(*error.provider_kind(), std::move(message), std::move(details));
    case V::unsupported:
      return InferenceError::unsupported(*error.unsupported_kind(), std::move(message), std::move(details));
  }
  return error;
}

}  // namespace morvex::inference::error
