// Scrubbing one secret, in each shape a provider may echo it in, out of texts and errors.
#include "inference/error/secret_scrub.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "core/base64.h"
#include "inference/error/redact_secrets.h"

namespace morvex::inference::error {

namespace {

// A stretch of the text to redact, [begin, end) in bytes.
struct ScrubbedStretch {
  size_t begin;
  size_t end;
};

bool scrub_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string scrub_base64(std::string_view bytes, bool url) {
  std::string text;
  core::base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), text);
  if (url) {
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return text;
}

// The shapes of the secret its runs are looked for in: the key itself, and
// the base64 text of the key from each of its first three bytes on (where
// the key stands in a longer text being encoded, the encoding of its part
// from the first whole group on is one of these), in both alphabets.
std::vector<std::string> scrub_shapes(std::string_view secret) {
  std::vector<std::string> shapes{std::string(secret)};
  for (size_t skip = 0; skip < 3 && skip < secret.size(); ++skip) {
    shapes.push_back(scrub_base64(secret.substr(skip), false));
    shapes.push_back(scrub_base64(secret.substr(skip), true));
  }
  return shapes;
}

std::string scrub_letters_and_digits(std::string_view text) {
  std::string kept;
  for (char c : text)
    if (scrub_alnum(c)) kept.push_back(c);
  return kept;
}

// Marks every window of `view` that is a run of one of `shapes` (a window of
// kScrubbedRun bytes standing in a shape, or a shorter shape whole when
// `whole_short`), as the stretch of the text from its first byte's place to
// its last byte's; `place` maps a byte of the view to its place in the text
// (none: the view is the text).
void scrub_mark_runs(std::string_view view, const std::vector<size_t>* place, const std::vector<std::string>& shapes,
                     bool whole_short, std::vector<ScrubbedStretch>& marked) {
  const auto mark = [&](size_t first, size_t length) {
    const size_t begin = place ? (*place)[first] : first;
    const size_t end = (place ? (*place)[first + length - 1] : first + length - 1) + 1;
    marked.push_back({begin, end});
  };
  std::unordered_set<std::string_view> windows;
  for (const std::string& shape : shapes) {
    if (shape.size() >= kScrubbedRun) {
      for (size_t at = 0; at + kScrubbedRun <= shape.size(); ++at)
        windows.insert(std::string_view(shape).substr(at, kScrubbedRun));
    } else if (whole_short && !shape.empty()) {
      for (size_t at = view.find(shape); at != std::string_view::npos; at = view.find(shape, at + 1))
        mark(at, shape.size());
    }
  }
  if (windows.empty()) return;
  for (size_t at = 0; at + kScrubbedRun <= view.size(); ++at)
    if (windows.contains(view.substr(at, kScrubbedRun))) mark(at, kScrubbedRun);
}

bool scrub_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string scrub_secret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  const std::vector<std::string> shapes = scrub_shapes(secret);
  std::vector<ScrubbedStretch> marked;
  scrub_mark_runs(text, nullptr, shapes, true, marked);
  // Spread out: the letters and digits of the text, whatever stands between
  // them, against those of each shape. A shape with fewer of them than a
  // run is left to the look at the text as it stands.
  std::vector<size_t> place;
  std::string spread;
  for (size_t at = 0; at < text.size(); ++at) {
    if (!scrub_alnum(text[at])) continue;
    spread.push_back(text[at]);
    place.push_back(at);
  }
  std::vector<std::string> spread_shapes;
  for (const std::string& shape : shapes) spread_shapes.push_back(scrub_letters_and_digits(shape));
  scrub_mark_runs(spread, &place, spread_shapes, false, marked);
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
