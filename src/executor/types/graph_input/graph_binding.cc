/*
 * Reads and writes a binding and its target, each through a pair of descriptions that differ only
 * in the FromText flag. The flag is needed because a ContentSource can say only buffered or value
 * tree, so the text form would be lost on the way down to the primitive. Every reader ends in
 * read_in_form, which picks the description by form; the writers use the plain one.
 */
#include "executor/types/graph_input/graph_binding.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::graph_input {

namespace cj = core::json;

namespace graph_binding {
namespace {

// The primitive as the content's source wants it, or (text) as JSON text
// offers it.
template <bool FromText>
struct PrimitiveKind {
  // With FromText set the source is ignored: input_form() never gives `text`, so only the flag can
  // ask for the stricter shape check.
  static Result<GraphBindingPrimitive, cj::JsonReadError> read(const cj::JsonContent& value,
                                                                cj::ContentSource source) {
    return read_graph_binding_primitive(value, FromText ? GraphInputForm::text : input_form(source));
  }
  template <class W>
  static void write(W& writer, GraphBindingPrimitive primitive) {
    write_graph_enumeration(writer, primitive);
  }
  static nlohmann::json tree(GraphBindingPrimitive primitive) { return std::string(name(primitive)); }
  // A primitive has no empty state, so it is never left out.
  static bool absent(GraphBindingPrimitive) { return false; }
  // The remainder keeps the value within the five enumerators: seed 7 gives 2, "vector".
  static GraphBindingPrimitive sample(uint64_t seed) { return static_cast<GraphBindingPrimitive>(seed % 5); }
};

// The target read through its own reader in the binding's form, so a text
// target too long for its places is refused as the text's own fault.
template <bool FromText>
struct TargetKind : cj::NestedKind<GraphBindingTarget> {
  // Only reading differs from a nested record; the rest is inherited from NestedKind.
  static Result<GraphBindingTarget, cj::JsonReadError> read(const cj::JsonContent& value, cj::ContentSource source) {
    return GraphBindingTarget::deserialize(value, FromText ? GraphInputForm::text : input_form(source));
  }
};

// Unknown keys skipped, a repeated member refused, values read as met; the
// branch may be left off an array's end, the space after it may not.
template <bool FromText>
constexpr auto target_description() {
  return cj::describe<GraphBindingTarget>(
             "GraphBindingTarget", cj::field<PrimitiveKind<FromText>>("primitive", &GraphBindingTarget::primitive),
             cj::field("branch", &GraphBindingTarget::branch, cj::optional_member),
             cj::field("space", &GraphBindingTarget::space), cj::field("key", &GraphBindingTarget::key))
      .read(cj::ReadOrder::as_met)
      .repeats(cj::RepeatedFields::refused);
}

// One member means one place, so an array of two items is already over-long for the text form.
template <bool FromText>
constexpr auto binding_description() {
  return cj::describe<GraphEntityBinding>("GraphEntityBinding",
                                          cj::field<TargetKind<FromText>>("target", &GraphEntityBinding::target))
      .read(cj::ReadOrder::as_met)
      .repeats(cj::RepeatedFields::refused);
}

// These stand at namespace scope because they are passed as reference template arguments, which
// need static storage.
constexpr auto kTarget = target_description<false>();
constexpr auto kTextTarget = target_description<true>();
constexpr auto kBinding = binding_description<false>();
constexpr auto kTextBinding = binding_description<true>();

// Text reads an over-long array's members first and then stops where the
// text goes on past them, as a reader of the text itself would.
template <const auto& Plain, const auto& Text>
Result<cj::DescribedRecord<Plain>, cj::JsonReadError> read_in_form(const cj::JsonContent& value, GraphInputForm form) {
  // Forms other than text go straight to the plain description, whatever the array's length.
  if (form != GraphInputForm::text) return cj::read_record<Plain>(value, content_source(form));
  constexpr size_t kPlaces = std::remove_cvref_t<decltype(Text)>::kFieldCount;
  // A text target has 4 places. With five items the first four are read alone: a fault among them
  // is returned as it is, and only when they read well does the fifth give "trailing characters".
  if (value.kind == cj::JsonContent::Kind::sequence && cj::item_count(value) > kPlaces) {
    std::vector<cj::JsonContent> made;
    const auto leading = cj::leading_items(value, kPlaces, made);
    cj::JsonContent head = cj::JsonContent::sequence(std::vector<cj::JsonContent>(leading.begin(), leading.end()));
    // The record is dropped; this read is made only for the error it may return.
    MORVEX_TRY(cj::read_record<Text>(head, cj::ContentSource::buffered));
    return std::unexpected(cj::JsonReadError("trailing characters"));
  }
  // content_source() turns text into the value-tree source here, while the Text description still
  // carries the flag.
  return cj::read_record<Text>(value, content_source(form));
}

}  // namespace
}  // namespace graph_binding

namespace gb = graph_binding;

void GraphBindingTarget::serialize(cj::JsonWriter& writer) const { cj::write_record<gb::kTarget>(writer, *this); }
nlohmann::json GraphBindingTarget::to_value_tree() const { return cj::record_tree<gb::kTarget>(*this); }

Result<GraphBindingTarget, cj::JsonReadError> GraphBindingTarget::deserialize(const cj::JsonContent& value,
                                                                              GraphInputForm form) {
  return gb::read_in_form<gb::kTarget, gb::kTextTarget>(value, form);
}

Result<GraphBindingTarget, cj::JsonReadError> GraphBindingTarget::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), GraphInputForm::value_tree);
}

// Text that does not parse returns its own error before any member is looked at.
Result<GraphBindingTarget, cj::JsonReadError> GraphBindingTarget::deserialize_text(std::string_view text) {
  MORVEX_ASSIGN_OR_RETURN(cj::JsonContent content, cj::parse_content(text));
  return deserialize(content, GraphInputForm::text);
}

void GraphEntityBinding::serialize(cj::JsonWriter& writer) const { cj::write_record<gb::kBinding>(writer, *this); }
nlohmann::json GraphEntityBinding::to_value_tree() const { return cj::record_tree<gb::kBinding>(*this); }

Result<GraphEntityBinding, cj::JsonReadError> GraphEntityBinding::deserialize(const cj::JsonContent& value,
                                                                              GraphInputForm form) {
  return gb::read_in_form<gb::kBinding, gb::kTextBinding>(value, form);
}

Result<GraphEntityBinding, cj::JsonReadError> GraphEntityBinding::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), GraphInputForm::value_tree);
}

// The form travels through the flag: for {"target":{"primitive":7}} kTextBinding reads the target
// by TargetKind<true>, that calls the target's reader with the text form, and PrimitiveKind<true>
// refuses the 7 with "expected value".
Result<GraphEntityBinding, cj::JsonReadError> GraphEntityBinding::deserialize_text(std::string_view text) {
  MORVEX_ASSIGN_OR_RETURN(cj::JsonContent content, cj::parse_content(text));
  return deserialize(content, GraphInputForm::text);
}

}  // namespace morvex::executor::types::graph_input
