/*
 * Converts between tagged JSON and the scalar. Reading splits by shape: an object is scanned key
 * by key and a pair is taken by position, but both hand the tag and the content to
 * read_scalar_content, which decides whether the two fit together. Writing goes through one
 * template, so the text and the tree form have the same members in the same order.
 */
#include "executor/types/vector_input/vector_scalar.h"

#include "core/json/tagged_union.h"

namespace morvex::executor::types::vector_input {

namespace cj = core::json;

namespace {

using ScalarResult = Result<VectorScalar, cj::JsonReadError>;

// Indexed by Kind, which is itself the index of the variant's alternative: a boolean is
// alternative 1, Kind 1 and tag "bool". Changing the order of one of the three lists alone would
// mislabel values.
constexpr std::array<std::string_view, 4> kVectorScalarTags{"null", "bool", "number", "string"};
constexpr std::string_view kVectorScalarEnum = "adjacently tagged enum VectorScalar";

std::unexpected<cj::JsonReadError> scalar_failure(std::string message) {
  return std::unexpected(cj::JsonReadError(std::move(message)));
}

// The content of the variant `tag` names.
ScalarResult read_scalar_content(VectorScalar::Kind tag, const cj::JsonContent& content) {
  switch (tag) {
    case VectorScalar::Kind::null:
      // A value may be given for the null kind as long as it is null: {"type":"null","value":null}
      // reads like {"type":"null"}.
      if (!content.is_null())
        return scalar_failure(cj::invalid_type_message(cj::describe(content), "unit variant VectorScalar::Null"));
      return VectorScalar::null();
    case VectorScalar::Kind::boolean: {
      MORVEX_ASSIGN_OR_RETURN(bool value, cj::read_bool(content));
      return VectorScalar::boolean(value);
    }
    case VectorScalar::Kind::number: {
      MORVEX_ASSIGN_OR_RETURN(double value, cj::read_f64(content));
      return VectorScalar::number(value);
    }
    case VectorScalar::Kind::string: {
      MORVEX_ASSIGN_OR_RETURN(std::string value, cj::read_string(content));
      return VectorScalar::string(std::move(value));
    }
  }
  // Not reached for the four enumerators, each of which returns above.
  return VectorScalar::null();
}

Result<VectorScalar::Kind, cj::JsonReadError> read_scalar_tag(const cj::JsonContent& tag) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, cj::read_unit_variant(tag, kVectorScalarTags, cj::ContentSource::buffered));
  return static_cast<VectorScalar::Kind>(index);
}

// Object form, keys in text order: the tag and the content may come in
// either order; other keys are passed over unread.
ScalarResult read_scalar_object(const cj::JsonContent& object) {
  // `scalar` is set as soon as both halves are known, whichever came first. In
  // {"value":2.5,"type":"number"} the 2.5 waits in `held` and is converted when the tag arrives;
  // with the tag first it is converted on the spot.
  std::optional<VectorScalar::Kind> tag;
  const cj::JsonContent* held = nullptr;  // content met before the tag
  cj::JsonContent made_held;              // that content, made up from a packed map
  std::optional<VectorScalar> scalar;
  const cj::ContentEntries entries = cj::entries_of(object);
  for (auto member = entries.begin(); member != entries.end(); ++member) {
    const cj::JsonEntry& entry = *member;
    const bool is_tag = entry.key == "type";
    if (!is_tag && entry.key != "value") continue;
    // With both halves read, another "type" or "value" must be a repeat, so one test covers both
    // names.
    if (scalar) return scalar_failure(cj::duplicate_field_message(entry.key));
    if (is_tag) {
      if (tag) return scalar_failure(cj::duplicate_field_message("type"));
      MORVEX_ASSIGN_OR_RETURN(tag, read_scalar_tag(entry.value));
      if (held != nullptr) {
        MORVEX_ASSIGN_OR_RETURN(scalar, read_scalar_content(*tag, *held));
      }
    } else {
      // No scalar yet but a held value means that "value" came twice before any tag.
      if (held != nullptr) return scalar_failure(cj::duplicate_field_message("value"));
      if (tag) {
        MORVEX_ASSIGN_OR_RETURN(scalar, read_scalar_content(*tag, entry.value));
      } else {
        // `held` may point into `made_held`, which is why that lives outside the loop: the content
        // must last until a later key brings the tag.
        held = &member.value_into(made_held);
      }
    }
  }
  if (scalar) return *std::move(scalar);
  if (!tag) return scalar_failure(cj::missing_field_message("type"));
  // Only the null kind can do without a value: {"type":"null"} passes, while {"type":"bool"} is
  // told that "value" is missing.
  if (*tag != VectorScalar::Kind::null) return scalar_failure(cj::missing_field_message("value"));
  return VectorScalar::null();
}

// Array form: [tag, content], the tag a name or a variant index.
ScalarResult read_scalar_pair(const cj::JsonContent& sequence) {
  std::vector<cj::JsonContent> made;
  // At most two items are taken, while `count` keeps the full length for the surplus test at the
  // end.
  const auto items = cj::leading_items(sequence, 2, made);
  const size_t count = cj::item_count(sequence);
  if (items.empty()) return scalar_failure(cj::invalid_length_message(0, kVectorScalarEnum));
  // The tag is judged before the length, so ["colour"] fails on its tag and ["bool"] on its length
  // of 1.
  MORVEX_ASSIGN_OR_RETURN(size_t tag, cj::read_variant_tag(items.front(), cj::ContentSource::buffered, kVectorScalarTags));
  if (items.size() < 2) return scalar_failure(cj::invalid_length_message(1, kVectorScalarEnum));
  MORVEX_ASSIGN_OR_RETURN(VectorScalar scalar, read_scalar_content(static_cast<VectorScalar::Kind>(tag), items[1]));
  // Tested last, so that a wrong tag or content is reported ahead of the surplus; ["bool",true,7]
  // gets as far as this and fails with length 3.
  if (count > 2) return scalar_failure(cj::invalid_length_message(count, "2 elements in sequence"));
  return scalar;
}

template <class W>
void write_scalar(W& writer, const VectorScalar& scalar) {
  writer.begin_object();
  writer.key("type");
  writer.string(kVectorScalarTags[static_cast<size_t>(scalar.kind())]);
  switch (scalar.kind()) {
    // The tag alone is a form that read_scalar_object takes back.
    case VectorScalar::Kind::null: break;
    case VectorScalar::Kind::boolean:
      writer.key("value");
      writer.boolean(scalar.as_bool());
      break;
    case VectorScalar::Kind::number:
      writer.key("value");
      writer.floating(scalar.as_number());
      break;
    case VectorScalar::Kind::string:
      writer.key("value");
      writer.string(scalar.as_string());
      break;
  }
  writer.end_object();
}

}  // namespace

ScalarResult read_vector_scalar(const cj::JsonContent& content) {
  switch (content.kind) {
    case cj::JsonContent::Kind::map: return read_scalar_object(content);
    case cj::JsonContent::Kind::sequence: return read_scalar_pair(content);
    default: return scalar_failure(cj::invalid_type_message(cj::describe(content), kVectorScalarEnum));
  }
}

void VectorScalar::serialize(cj::JsonWriter& writer) const { write_scalar(writer, *this); }
void VectorScalar::serialize(cj::JsonTreeWriter& writer) const { write_scalar(writer, *this); }

nlohmann::json VectorScalarKind::tree(const VectorScalar& scalar) { return cj::kind_tree<VectorScalarKind>(scalar); }

VectorScalar VectorScalarKind::sample(uint64_t seed) {
  // The remainder picks the kind and the seed varies the value: 6 gives the number 6.5, 7 the
  // string "s7".
  switch (seed % 4) {
    case 0: return VectorScalar::null();
    case 1: return VectorScalar::boolean(true);
    case 2: return VectorScalar::number(static_cast<double>(seed) + 0.5);
    default: return VectorScalar::string("s" + std::to_string(seed));
  }
}

}  // namespace morvex::executor::types::vector_input
