#include "inference/wire/usage.h"

#include <array>
#include <nlohmann/json.hpp>

#include "inference/wire/wire_record_reader.h"

namespace morvex::inference::wire {

namespace cj = core::json;

namespace {

constexpr std::array<cj::FieldSpec, 3> kUsageFields{
    {{"prompt_tokens", true}, {"completion_tokens", true}, {"total_tokens", true}}};

template <WireWriter W>
void write_usage(W& writer, const Usage& usage) {
  writer.begin_object();
  writer.key("prompt_tokens");
  writer.unsigned_integer(usage.prompt_tokens);
  writer.key("completion_tokens");
  writer.unsigned_integer(usage.completion_tokens);
  writer.key("total_tokens");
  writer.unsigned_integer(usage.total_tokens);
  writer.end_object();
}

}  // namespace

void Usage::write_json(cj::JsonWriter& writer) const { write_usage(writer, *this); }
void Usage::write_json(cj::JsonTreeWriter& writer) const { write_usage(writer, *this); }

nlohmann::json Usage::to_value_tree() const {
  cj::JsonTreeWriter writer;
  write_json(writer);
  return writer.take();
}

Result<Usage, cj::JsonReadError> Usage::deserialize(const cj::JsonContent& value, cj::ContentSource source) {
  Usage usage;
  std::array<uint32_t*, 3> counts{&usage.prompt_tokens, &usage.completion_tokens, &usage.total_tokens};
  MORVEX_TRY(read_wire_record(value, kUsageFields, "Usage", source,
                              [&](size_t field, const cj::JsonContent* member) -> WireReadStatus {
                                MORVEX_ASSIGN_OR_RETURN(*counts[field], cj::read_u32(*member));
                                return {};
                              }));
  return usage;
}

Result<Usage, cj::JsonReadError> Usage::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

}  // namespace morvex::inference::wire
