/*
 * Gives the cache listing and the pull result their JSON form, each through one compile-time field
 * table shared by its writers and readers. The cache listing uses generated codecs, while the pull
 * result has handwritten ones because its path must be checked before writing.
 */
#include "inference/runtime/model_cache_records.h"

#include "core/json/record_codec.h"

namespace morvex::inference::runtime {

namespace cj = core::json;

namespace {

constexpr auto kModelCacheStatus =
    cj::describe<ModelCacheStatus>("ModelCacheStatus",
                                   cj::field("generation_models", &ModelCacheStatus::generation_models),
                                   cj::field("embedding_models", &ModelCacheStatus::embedding_models),
                                   cj::field("ranking_models", &ModelCacheStatus::ranking_models))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

// PathTextKind handles the path as text; the two writers below check that text before they use
// this table.
constexpr auto kPullModelOutput =
    cj::describe<PullModelOutput>("PullModelOutput", cj::field("model", &PullModelOutput::model),
                                  cj::field<PathTextKind>("path", &PullModelOutput::path))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(ModelCacheStatus, kModelCacheStatus)

Result<void, RecordWriteError> PullModelOutput::serialize(cj::JsonWriter& writer) const {
  // Returns the error before the writer is touched, so a refused output leaves no partial record
  // behind.
  MORVEX_TRY(check_path_text(path));
  cj::write_record<kPullModelOutput>(writer, *this);
  return {};
}

Result<nlohmann::json, RecordWriteError> PullModelOutput::to_value_tree() const {
  // The same check as in serialize, so both forms refuse the same paths.
  MORVEX_TRY(check_path_text(path));
  return cj::record_tree<kPullModelOutput>(*this);
}

Result<PullModelOutput, cj::JsonReadError> PullModelOutput::deserialize(const cj::JsonContent& value,
                                                                         cj::ContentSource source) {
  return cj::read_record<kPullModelOutput>(value, source);
}

Result<PullModelOutput, cj::JsonReadError> PullModelOutput::deserialize(const nlohmann::json& tree) {
  return cj::read_record_tree<kPullModelOutput>(tree);
}

}  // namespace morvex::inference::runtime
