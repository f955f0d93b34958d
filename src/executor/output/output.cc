#include "executor/output/output.h"

#include <nlohmann/json.hpp>

#include "executor/output/described_payloads.h"
#include "executor/output/point_result_text.h"

namespace morvex::executor::output {

namespace {

template <class... Payloads>
consteval bool kinds_are_distinct(const std::variant<Payloads...>*) {
  const OutputKind kinds[] = {Payloads::kKind...};
  for (size_t i = 0; i < sizeof...(Payloads); ++i) {
    for (size_t j = i + 1; j < sizeof...(Payloads); ++j) {
      if (kinds[i] == kinds[j]) return false;
    }
  }
  return true;
}
static_assert(kinds_are_distinct(static_cast<const OutputPayload*>(nullptr)), "two payloads claim one kind");

// Initial capacity of the host's text buffer; most results fit.
constexpr size_t kTextCapacity = 128;

template <PayloadWriter W>
void write_envelope(W& writer, const OutputPayload& payload) {
  std::visit(
      [&writer](const auto& data) {
        writer.begin_object();
        writer.key("type");
        writer.string(output_tag(std::decay_t<decltype(data)>::kKind));
        writer.key("data");
        write_payload_data(writer, data);
        writer.end_object();
      },
      payload);
}

}  // namespace

Output::Output(const Output& other) = default;
Output::Output(Output&& other) noexcept = default;
Output& Output::operator=(const Output& other) = default;
Output& Output::operator=(Output&& other) noexcept = default;
Output::~Output() = default;
bool Output::operator==(const Output& other) const { return payload_ == other.payload_; }

OutputKind Output::kind() const {
  return std::visit([](const auto& data) { return std::decay_t<decltype(data)>::kKind; }, payload_);
}

void Output::serialize(core::json::JsonWriter& writer) const { write_envelope(writer, payload_); }

std::string Output::to_text() const {
  if (auto quick = point_result_text(payload_)) return std::move(*quick);
  std::string text;
  text.reserve(kTextCapacity);
  core::json::JsonWriter writer(text);
  serialize(writer);
  return text;
}

nlohmann::json Output::to_value_tree() const {
  core::json::JsonTreeWriter writer;
  write_envelope(writer, payload_);
  return writer.take();
}

}  // namespace morvex::executor::output
