/*
 * Reads and writes a ToolChoice, which is either a bare mode string or a tagged named function.
 * Reading tries the mode first and the named form second, and reports one common error when both
 * fail. Writing asks the value which alternative it holds and goes through one template for text
 * and value tree alike.
 */
#include "inference/wire/tool_choice.h"

#include "core/json/record_codec.h"
#include "inference/wire/tagged_record.h"

namespace morvex::inference::wire {

namespace cj = core::json;

namespace {

constexpr std::array<std::string_view, 1> kNamedVariants{"function"};

constexpr auto kToolChoiceFunction =
    cj::describe<ToolChoiceFunction>("ToolChoiceFunction", cj::field("name", &ToolChoiceFunction::name))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

constexpr auto kNamedFunctionVariant =
    cj::describe<NamedToolChoice>("variant NamedToolChoice::Function",
                                  cj::field("function", &NamedToolChoice::function))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

template <class W>
void write_tool_choice(W& writer, const ToolChoice& choice) {
  // as_mode gives null when the other alternative is held. The variant has just two, so as_named
  // can be dereferenced in the else branch.
  if (const auto* mode = choice.as_mode()) {
    writer.string(name(*mode));
  } else {
    write_tagged<kNamedFunctionVariant>(writer, "function", *choice.as_named());
  }
}

Result<NamedToolChoice, cj::JsonReadError> read_named(const cj::JsonContent& value, cj::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(TaggedContent parts, split_tagged(value, source, kNamedVariants, "NamedToolChoice"));
  return cj::read_record<kNamedFunctionVariant>(parts.rest, source);
}

}  // namespace

// The enumerator is the index into the name table, so both must keep the same order: auto_ is 1
// and gives "auto". Reading relies on this too, casting the index back to the enum.
std::string_view name(ToolChoiceMode mode) { return kToolChoiceModeNames[static_cast<size_t>(mode)]; }

MORVEX_RECORD_CODECS_WITH_TREE(ToolChoiceFunction, kToolChoiceFunction)

void ToolChoice::serialize(cj::JsonWriter& writer) const { write_tool_choice(writer, *this); }

nlohmann::json ToolChoice::to_value_tree() const {
  cj::JsonTreeWriter writer;
  write_tool_choice(writer, *this);
  return writer.take();
}

Result<ToolChoice, cj::JsonReadError> ToolChoice::deserialize(const cj::JsonContent& value,
                                                              cj::ContentSource source) {
  // The one-key map of a mode takes only null here, on either road: read it
  // by the value-tree rule.
  if (auto index = cj::read_unit_variant(value, kToolChoiceModeNames, cj::ContentSource::value_tree))
    return mode(static_cast<ToolChoiceMode>(*index));
  // An object such as {"type":"function","function":{"name":"f"}} is no mode and is taken here. A
  // failure's own message is dropped.
  if (auto named = read_named(value, source)) return ToolChoice(Value(std::move(*named)));
  return std::unexpected(cj::JsonReadError("data did not match any variant of untagged enum ToolChoice"));
}

Result<ToolChoice, cj::JsonReadError> ToolChoice::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

}  // namespace morvex::inference::wire
