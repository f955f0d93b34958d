/*
 * Carries a ToolCall between its struct and its tagged JSON form. Text and value tree output share
 * one description and one tag, so their members agree. Both deserialize overloads meet in the
 * buffered content one, which splits off the tag and binds the rest.
 */
#include "inference/wire/tool_call.h"

#include "core/json/record_codec.h"
#include "inference/wire/tagged_record.h"

namespace morvex::inference::wire {

namespace cj = core::json;

namespace {

constexpr std::array<std::string_view, 1> kToolCallVariants{"function"};

constexpr auto kToolCallFunction =
    cj::describe<ToolCallFunction>("ToolCallFunction", cj::field("name", &ToolCallFunction::name),
                                   cj::field("arguments", &ToolCallFunction::arguments))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

// Array elements bind by this order once the tag is gone: ["function","c1",{..}] gives id "c1" and
// then the function. Swapping the fields would change that form as well as the written text.
constexpr auto kToolCallFunctionVariant =
    cj::describe<ToolCall>("variant ToolCall::Function", cj::field("id", &ToolCall::id),
                           cj::field("function", &ToolCall::function))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(ToolCallFunction, kToolCallFunction)

void ToolCall::serialize(cj::JsonWriter& writer) const {
  // The tag written is the same table entry that reading accepts, so the two cannot drift apart.
  write_tagged<kToolCallFunctionVariant>(writer, kToolCallVariants[0], *this);
}

nlohmann::json ToolCall::to_value_tree() const {
  cj::JsonTreeWriter writer;
  write_tagged<kToolCallFunctionVariant>(writer, kToolCallVariants[0], *this);
  return writer.take();
}

Result<ToolCall, cj::JsonReadError> ToolCall::deserialize(const cj::JsonContent& value, cj::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(TaggedContent parts, split_tagged(value, source, kToolCallVariants, "ToolCall"));
  // `source` therefore decides just how the tag is read.
  return cj::read_record<kToolCallFunctionVariant>(parts.rest, cj::ContentSource::buffered);
}

Result<ToolCall, cj::JsonReadError> ToolCall::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

}  // namespace morvex::inference::wire
