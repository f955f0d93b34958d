/*
 * Writes an Output as its type-and-data envelope, either to text or to a value tree. Both forms
 * share one envelope template, which picks the payload's writer from a table built at compile time
 * and indexed by kind. The text form first tries a shortcut for point results.
 */
#include "executor/output/output.h"

#include <array>
#include <nlohmann/json.hpp>

#include "executor/output/described_payloads.h"
#include "executor/output/point_result_text.h"

namespace morvex::executor::output {

namespace {

// A shared kind would let the later payload overwrite the earlier one's slot in the writer table,
// and get() would then ask for the wrong type.
consteval bool kinds_are_distinct() {
#define MORVEX_OUTPUT_PAYLOAD_KIND(Payload) Payload::kKind,
  const OutputKind kinds[] = {MORVEX_OUTPUT_PAYLOADS(MORVEX_OUTPUT_PAYLOAD_KIND)};
#undef MORVEX_OUTPUT_PAYLOAD_KIND
  for (size_t i = 0; i < std::size(kinds); ++i) {
    for (size_t j = i + 1; j < std::size(kinds); ++j) {
      if (kinds[i] == kinds[j]) return false;
    }
  }
  return true;
}
static_assert(kinds_are_distinct(), "two payloads claim one kind");

// Initial capacity of the host's text buffer; most results fit.
constexpr size_t kTextCapacity = 128;

template <PayloadWriter W, class Payload>
void write_payload_of(W& writer, const Output& output) {
  write_payload_data(writer, output.get<Payload>());
}

template <PayloadWriter W>
using PayloadWriting = void (*)(W&, const Output&);

// One writer per kind, indexed by the kind each payload names.
template <PayloadWriter W>
constexpr std::array<PayloadWriting<W>, kOutputKindCount> make_payload_writers() {
  // Slots start null, and a kind with no payload in the list keeps a null one. The lookup never
  // meets it, because an Output takes its kind from a listed payload.
  std::array<PayloadWriting<W>, kOutputKindCount> writers{};
#define MORVEX_OUTPUT_PAYLOAD_WRITER(Payload) writers[static_cast<size_t>(Payload::kKind)] = &write_payload_of<W, Payload>;
  MORVEX_OUTPUT_PAYLOADS(MORVEX_OUTPUT_PAYLOAD_WRITER)
#undef MORVEX_OUTPUT_PAYLOAD_WRITER
  return writers;
}

template <PayloadWriter W>
constexpr std::array<PayloadWriting<W>, kOutputKindCount> kPayloadWriters = make_payload_writers<W>();

template <PayloadWriter W>
void write_envelope(W& writer, const Output& output) {
  writer.begin_object();
  writer.key("type");
  writer.string(output.tag());
  writer.key("data");
  kPayloadWriters<W>[static_cast<size_t>(output.kind())](writer, output);
  writer.end_object();
}

}  // namespace

Output::Output(const Output& other) = default;
// The kind is copied even on a move, so a moved-from Output still reports its old kind.
Output::Output(Output&& other) noexcept = default;
Output& Output::operator=(const Output& other) = default;
Output& Output::operator=(Output&& other) noexcept = default;
Output::~Output() = default;
// Kinds are compared first, so payloads of different kinds are never compared.
bool Output::operator==(const Output& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }

void Output::serialize(core::json::JsonWriter& writer) const { write_envelope(writer, *this); }

std::string Output::to_text() const {
  if (auto quick = point_result_text(*this)) return std::move(*quick);
  std::string text;
  text.reserve(kTextCapacity);
  core::json::JsonWriter writer(text);
  serialize(writer);
  return text;
}

nlohmann::json Output::to_value_tree() const {
  core::json::JsonTreeWriter writer;
  write_envelope(writer, *this);
  return writer.take();
}

}  // namespace morvex::executor::output
