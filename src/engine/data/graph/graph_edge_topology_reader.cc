// The byte-level read of a forward edge row. Every check that the full
// decoder makes is either made here on the bytes or implied by them: the key
// frame and components by the prefix and lengths, the record's identity by
// comparing it with the key's texts, the ids' validity by the caller finding
// them among the graph's nodes, the type's by the caller having read a row
// of that type in full, the weight by the number grammar.
#include "engine/data/graph/graph_edge_topology_reader.h"

#include <charconv>
#include <cmath>

#include "core/json/json_writer.h"
#include "engine/data/graph/graph_edge_record_literals.h"
#include "engine/data/graph/graph_record_format.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::graph {

namespace {

// A double holds every integer of up to 15 decimal digits exactly.
constexpr size_t kExactIntegerDigits = 15;

// Takes `expected` off the front of `rest`.
bool take(std::string_view& rest, std::string_view expected) {
  if (!rest.starts_with(expected)) return false;
  rest.remove_prefix(expected.size());
  return true;
}

// One u16be-length component off the front of `rest`.
std::optional<std::string_view> take_component(std::string_view& rest) {
  if (rest.size() < 2) return std::nullopt;
  const size_t length = (size_t{static_cast<unsigned char>(rest[0])} << 8) | static_cast<unsigned char>(rest[1]);
  if (length > rest.size() - 2) return std::nullopt;
  std::string_view text = rest.substr(2, length);
  rest.remove_prefix(2 + length);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Powers of ten a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A number of the grammar whose digits form an integer of at most 2^53 and
// whose decimal scale is within 22: both operands of one multiplication or
// division are exact doubles, and IEEE arithmetic rounds that one operation
// to the nearest double, the very value std::from_chars finds. A weight as
// stored ("0.5", "2.0") is such a number; false leaves any other to
// from_chars.
bool exact_decimal(std::string_view text, double* weight) {
  size_t i = 0;
  const bool negative = text[0] == '-';
  if (negative) ++i;
  uint64_t digits = 0;
  int digit_count = 0;
  int fraction_digits = 0;
  int exponent = 0;
  bool after_point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (is_digit(c)) {
      if (++digit_count > 19) return false;
      digits = digits * 10 + static_cast<uint64_t>(c - '0');
      fraction_digits += after_point ? 1 : 0;
    } else if (c == '.') {
      after_point = true;
    } else {
      break;  // the exponent's e or E
    }
  }
  if (i < text.size()) {
    ++i;
    bool negative_exponent = false;
    if (text[i] == '+' || text[i] == '-') negative_exponent = text[i++] == '-';
    for (; i < text.size(); ++i) {
      exponent = exponent * 10 + (text[i] - '0');
      if (exponent > 1000) return false;
    }
    if (negative_exponent) exponent = -exponent;
  }
  const int scale = exponent - fraction_digits;
  if (digits > (uint64_t{1} << 53) || scale < -22 || scale > 22) return false;
  const double exact = static_cast<double>(digits);
  const double value = scale < 0 ? exact / kExactPowersOfTen[-scale] : exact * kExactPowersOfTen[scale];
  *weight = negative ? -value : value;
  return true;
}

}  // namespace

bool read_plain_edge_weight(std::string_view text, double* weight) {
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && text[i] == '-') ++i;
  const size_t int_begin = i;
  if (i < n && text[i] == '0') {
    ++i;
  } else {
    if (i >= n || !is_digit(text[i])) return false;
    while (i < n && is_digit(text[i])) ++i;
  }
  const size_t int_digits = i - int_begin;
  bool integer_form = true;
  if (i < n && text[i] == '.') {
    integer_form = false;
    ++i;
    if (i >= n || !is_digit(text[i])) return false;
    while (i < n && is_digit(text[i])) ++i;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    integer_form = false;
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= n || !is_digit(text[i])) return false;
    while (i < n && is_digit(text[i])) ++i;
  }
  if (i != n) return false;
  // An integer is read as one and then widened: "-0" becomes +0, and a long
  // one could round otherwise than the decimal does.
  if (integer_form && (int_digits > kExactIntegerDigits || text == "-0")) return false;
  // Past the grammar check, so the text is a well-formed number.
  if (exact_decimal(text, weight)) return true;
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + n, value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + n || !std::isfinite(value)) return false;
  *weight = value;
  return true;
}

GraphEdgeTopologyReader::GraphEdgeTopologyReader(const kv::ProductSpace& space, const GraphName& graph)
    : key_prefix_(persistence::encode_graph_edge_prefix(space, graph)) {
  value_head_.push_back(static_cast<char>(kGraphRecordFormatVersion));
  // The graph's name is the one text of the head that may need an escape;
  // the writer's quotes around it are those the literals end and begin with.
  std::string quoted_graph;
  core::json::append_json_string(quoted_graph, graph.as_str());
  value_head_ += kEdgeRecordOpen;
  value_head_ += std::string_view(quoted_graph).substr(1, quoted_graph.size() - 2);
  value_head_ += kEdgeRecordBeforeSrc;
}

std::optional<GraphEdgeTopology> GraphEdgeTopologyReader::read(const persistence::PersistenceReadRow& row) const {
  if (row.tombstone || !row.value) return std::nullopt;
  std::string_view key(reinterpret_cast<const char*>(row.key.data()), row.key.size());
  const std::string_view prefix(reinterpret_cast<const char*>(key_prefix_.data()), key_prefix_.size());
  if (!take(key, prefix)) return std::nullopt;
  auto src = take_component(key);
  auto edge_type = src ? take_component(key) : std::nullopt;
  auto dst = edge_type ? take_component(key) : std::nullopt;
  if (!dst || !key.empty()) return std::nullopt;
  if (!edge_record_text_is_plain(*src) || !edge_record_text_is_plain(*edge_type) || !edge_record_text_is_plain(*dst))
    return std::nullopt;

  std::string_view value(reinterpret_cast<const char*>(row.value->data()), row.value->size());
  if (!take(value, value_head_) || !take(value, *src) || !take(value, kEdgeRecordBeforeEdgeType) ||
      !take(value, *edge_type) || !take(value, kEdgeRecordBeforeDst) || !take(value, *dst) ||
      !take(value, kEdgeRecordBeforeWeight) || !value.ends_with(kEdgeRecordNoPropertiesClose)) {
    return std::nullopt;
  }
  value.remove_suffix(kEdgeRecordNoPropertiesClose.size());
  GraphEdgeTopology topology{*src, *edge_type, *dst, 0.0};
  if (!read_plain_edge_weight(value, &topology.weight)) return std::nullopt;
  return topology;
}

}  // namespace morvex::engine::data::graph
