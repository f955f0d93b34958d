#include "inference/runtime/model_cache_records.h"

#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "core/json/record_codec.h"
#include "inference/settings/utf8_text.h"

namespace morvex::inference::runtime {

namespace cj = core::json;

namespace {

// A file-system path carried as its text; readers name it "path string".
struct PathTextKind {
  static Result<std::filesystem::path, cj::JsonReadError> read(const cj::JsonContent& value, cj::ContentSource) {
    if (value.kind != cj::JsonContent::Kind::string)
      return std::unexpected(cj::JsonReadError(cj::invalid_type_message(cj::describe(value), "path string")));
    return std::filesystem::path(value.text);
  }
  template <class W>
  static void write(W& writer, const std::filesystem::path& path) {
    writer.string(path.native());
  }
  static nlohmann::json tree(const std::filesystem::path& path) { return path.native(); }
  static bool absent(const std::filesystem::path&) { return false; }
  static std::filesystem::path sample(uint64_t seed) { return "/models/file-" + std::to_string(seed) + ".gguf"; }
};

constexpr auto kModelCacheStatus =
    cj::describe<ModelCacheStatus>("ModelCacheStatus", cj::field("generation_models", &ModelCacheStatus::generation_models),
                                   cj::field("embedding_models", &ModelCacheStatus::embedding_models),
                                   cj::field("ranking_models", &ModelCacheStatus::ranking_models))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

constexpr auto kPullModelOutput =
    cj::describe<PullModelOutput>("PullModelOutput", cj::field("model", &PullModelOutput::model),
                                  cj::field<PathTextKind>("path", &PullModelOutput::path))
        .read(cj::ReadOrder::as_met)
        .repeats(cj::RepeatedFields::refused);

Result<void, RecordWriteError> check_path_text(const std::filesystem::path& path) {
  if (!settings::is_valid_utf8(path.native()))
    return std::unexpected(RecordWriteError{"path contains invalid UTF-8 characters"});
  return {};
}

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(ModelCacheStatus, kModelCacheStatus)

Result<void, RecordWriteError> PullModelOutput::serialize(cj::JsonWriter& writer) const {
  MORVEX_TRY(check_path_text(path));
  cj::write_record<kPullModelOutput>(writer, *this);
  return {};
}

Result<nlohmann::json, RecordWriteError> PullModelOutput::to_value_tree() const {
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
