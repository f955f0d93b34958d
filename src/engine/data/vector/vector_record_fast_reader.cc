#include "engine/data/vector/vector_record_fast_reader.h"

#include <charconv>
#include <limits>

#include "engine/data/vector/vector_embedding.h"

namespace morvex::engine::data::vector {

namespace {

// A name the writer would have copied byte for byte: no quotation mark,
// reverse solidus or control character, so the raw bytes are the string.
bool vector_fast_plain_string(std::string_view text) {
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c < 0x20) return false;
  }
  return true;
}

bool vector_fast_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the JSON number starting at `p` (RFC 8259 grammar), or nullptr.
// `integer` tells whether it had neither fraction nor exponent.
const char* vector_fast_number_end(const char* p, const char* end, bool& integer) {
  integer = true;
  if (p != end && *p == '-') ++p;
  if (p == end) return nullptr;
  if (*p == '0') {
    ++p;
  } else if (vector_fast_digit(*p)) {
    while (p != end && vector_fast_digit(*p)) ++p;
  } else {
    return nullptr;
  }
  if (p != end && *p == '.') {
    integer = false;
    ++p;
    if (p == end || !vector_fast_digit(*p)) return nullptr;
    while (p != end && vector_fast_digit(*p)) ++p;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    integer = false;
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !vector_fast_digit(*p)) return nullptr;
    while (p != end && vector_fast_digit(*p)) ++p;
  }
  return p;
}

// One embedding element, converted the way the full reader converts the
// number kind the JSON parser would give it; nullopt where that parser would
// not make it an in-range number of that kind.
std::optional<float> vector_fast_element(const char* begin, const char* end, bool integer) {
  if (integer) {
    if (*begin == '-') {
      int64_t value = 0;
      auto [ptr, ec] = std::from_chars(begin, end, value);
      if (ec != std::errc() || ptr != end) return std::nullopt;
      return static_cast<float>(value);
    }
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return static_cast<float>(value);
  }
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return nearest_f32(value);
}

bool vector_fast_take(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

// Far below the parser's nesting limit; deeper metadata takes the full road,
// which knows the exact limit.
constexpr size_t kVectorFastMetadataOpenings = 64;

}  // namespace

std::optional<CanonicalVectorRow> read_canonical_vector_row(std::string_view text, std::string_view collection,
                                                            std::string_view key) {
  if (!vector_fast_plain_string(collection) || !vector_fast_plain_string(key)) return std::nullopt;
  if (!vector_fast_take(text, R"({"collection":")") || !vector_fast_take(text, collection) ||
      !vector_fast_take(text, R"(","key":")") || !vector_fast_take(text, key) ||
      !vector_fast_take(text, R"(","vector_revision":)")) {
    return std::nullopt;
  }
  CanonicalVectorRow row;
  {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    bool integer = false;
    const char* stop = vector_fast_number_end(begin, end, integer);
    if (!stop || !integer || *begin == '-') return std::nullopt;
    auto [ptr, ec] = std::from_chars(begin, stop, row.vector_revision);
    if (ec != std::errc() || ptr != stop) return std::nullopt;
    text.remove_prefix(static_cast<size_t>(stop - begin));
  }
  if (!vector_fast_take(text, R"(,"embedding":[)")) return std::nullopt;
  // A float takes at least two characters and a separator.
  row.embedding.reserve(text.size() / 4);
  if (!vector_fast_take(text, "]")) {
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (true) {
      bool integer = false;
      const char* stop = vector_fast_number_end(p, end, integer);
      if (!stop) return std::nullopt;
      const std::optional<float> value = vector_fast_element(p, stop, integer);
      if (!value) return std::nullopt;
      row.embedding.push_back(*value);
      if (stop == end) return std::nullopt;
      p = stop + 1;
      if (*stop == ']') break;
      if (*stop != ',') return std::nullopt;
    }
    text.remove_prefix(static_cast<size_t>(p - text.data()));
  }
  if (!vector_fast_take(text, R"(,"metadata":)")) return std::nullopt;
  if (text.size() < 2 || text.back() != '}') return std::nullopt;
  row.metadata_text = text.substr(0, text.size() - 1);
  if (row.metadata_text != "null") {
    // Only an object is written; whether it is well formed is the parser's call.
    if (row.metadata_text.front() != '{') return std::nullopt;
    size_t openings = 0;
    for (char c : row.metadata_text) openings += (c == '{' || c == '[');
    if (openings > kVectorFastMetadataOpenings) return std::nullopt;
  }
  return row;
}

}  // namespace morvex::engine::data::vector
