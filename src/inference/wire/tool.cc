/*
 * Reads and writes Tool and FunctionDef from two constexpr field descriptions. A Tool is read in
 * two steps: split_tagged takes the tag off, then read_record binds what remains. Writing goes the
 * other way, with write_tagged putting the tag before the described members.
 */
#include "inference/wire/tool.h"

#include "core/json/record_codec.h"
#include "inference/wire/tagged_record.h"

namespace morvex::inference::wire {

namespace cj = core::json;

namespace {

constexpr std::array<std::string_view, 1> kToolVariants{"function"};

// The order here is both the order of writing and the element order of the array form. With the
// three optional members absent, just {"name":"f"} is written.
constexpr auto kFunctionDef =
    cj::describe<FunctionDef>(
        "FunctionDef", cj::field("name", &FunctionDef::name),
        cj::field("description", &FunctionDef::description, cj::left_out | cj::may_end_array),
        cj::field<cj::OptionalKind<JsonValueKind>>("parameters", &FunctionDef::parameters,
                                                  cj::left_out | cj::may_end_array),
        cj::field("strict", &FunctionDef::strict, cj::left_out | cj::may_end_array))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

// The tag is not a field here, since split_tagged has removed it before this description is used.
constexpr auto kToolFunctionVariant =
    cj::describe<Tool>("variant Tool::Function", cj::field("function", &Tool::function))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(FunctionDef, kFunctionDef)

void Tool::serialize(cj::JsonWriter& writer) const { write_tagged<kToolFunctionVariant>(writer, "function", *this); }

nlohmann::json Tool::to_value_tree() const {
  cj::JsonTreeWriter writer;
  write_tagged<kToolFunctionVariant>(writer, "function", *this);
  return writer.take();
}

Result<Tool, cj::JsonReadError> Tool::deserialize(const cj::JsonContent& value, cj::ContentSource source) {
  // The variant index goes unused: with one name in the table, a tag that was accepted can mean
  // just that variant.
  MORVEX_ASSIGN_OR_RETURN(TaggedContent parts, split_tagged(value, source, kToolVariants, "Tool"));
  return cj::read_record<kToolFunctionVariant>(parts.rest, source);
}

Result<Tool, cj::JsonReadError> Tool::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

}  // namespace morvex::inference::wire
