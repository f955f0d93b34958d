/*
 * Reads and writes ranking answers, where each item is either a score or a failure, told apart by
 * a tag. The two variants have their own field tables, and one writer template serves both compact
 * text and value trees, so the choice of variant is made in one place for both. Reading goes the
 * other way: the tag is split off first, its position picks the table, and the remaining content
 * is read as that variant.
 */
#include "inference/runtime/rank_response.h"

#include "core/json/record_codec.h"
#include "inference/wire/tagged_record.h"
#include "inference/wire/wire_kinds.h"

namespace morvex::inference::runtime {

namespace cj = core::json;

namespace {

constexpr std::string_view kRankStatusKey = "status";
// Position is the variant number: deserialize tests for 0 and the writer uses entries 0 and 1, so
// reordering the names would swap the meaning of the tags.
constexpr std::array<std::string_view, 2> kRankStatusNames{"ok", "error"};

constexpr auto kRankScored = cj::describe<RankScored>("variant RankRuntimeOutcome::Ok",
                                                      cj::field("index", &RankScored::index),
                                                      cj::field<wire::F32Kind>("score", &RankScored::score))
                                 .read(cj::ReadOrder::as_met)
                                 .repeats(cj::RepeatedFields::refused);

constexpr auto kRankFailed =
    cj::describe<RankFailed>("variant RankRuntimeOutcome::Error", cj::field("index", &RankFailed::index),
                             cj::field("code", &RankFailed::code), cj::field("message", &RankFailed::message))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

constexpr auto kRankResponse = cj::describe<RankResponse>("RankResponse", cj::field("items", &RankResponse::items))
                                   .read(cj::ReadOrder::as_met)
                                   .repeats(cj::RepeatedFields::refused);

template <class W>
void write_rank_outcome(W& writer, const RankRuntimeOutcome& outcome) {
  // A default-constructed outcome holds a RankScored with index 0 and score 0, so it is written as
  // "ok".
  if (const RankScored* scored = outcome.scored()) {
    wire::write_tagged<kRankScored>(writer, kRankStatusNames[0], *scored, kRankStatusKey);
  } else {
    // The variant has two alternatives, so failed() is not null once scored() is.
    wire::write_tagged<kRankFailed>(writer, kRankStatusNames[1], *outcome.failed(), kRankStatusKey);
  }
}

}  // namespace

void RankRuntimeOutcome::serialize(cj::JsonWriter& writer) const { write_rank_outcome(writer, *this); }

nlohmann::json RankRuntimeOutcome::to_value_tree() const {
  cj::JsonTreeWriter writer;
  write_rank_outcome(writer, *this);
  return writer.take();
}

Result<RankRuntimeOutcome, cj::JsonReadError> RankRuntimeOutcome::deserialize(const cj::JsonContent& value,
                                                                              cj::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(wire::TaggedContent parts,
                          wire::split_tagged(value, source, kRankStatusNames, "RankRuntimeOutcome", kRankStatusKey));
  if (parts.variant == 0) {
    MORVEX_ASSIGN_OR_RETURN(RankScored scored, cj::read_record<kRankScored>(parts.rest, source));
    return RankRuntimeOutcome(std::move(scored));
  }
  MORVEX_ASSIGN_OR_RETURN(RankFailed failed, cj::read_record<kRankFailed>(parts.rest, source));
  return RankRuntimeOutcome(std::move(failed));
}

// The value_tree source travels with the converted content, because a numeric tag is accepted on
// buffered content alone.
Result<RankRuntimeOutcome, cj::JsonReadError> RankRuntimeOutcome::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

MORVEX_RECORD_CODECS_WITH_TREE(RankResponse, kRankResponse)

}  // namespace morvex::inference::runtime
