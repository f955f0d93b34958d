#include "executor/command/inference_commands.h"

#include <array>

#include "core/json/json_messages.h"
#include "core/json/record_reader.h"
#include "executor/command/command_fields.h"

namespace morvex::executor::command {

namespace json = core::json;

namespace inference_commands {

using Error = json::JsonReadError;
using Status = Result<void, Error>;

constexpr std::array<json::FieldSpec, 1> kModelField{{{"model", true}}};
constexpr std::array<json::FieldSpec, 1> kOptionalModelField{{{"model", false}}};
constexpr std::array<json::FieldSpec, 2> kRequestFields{{{"model", true}, {"request", true}}};
// add_special may be left out, but a null given for it is refused.
constexpr std::array<json::FieldSpec, 3> kTokenizeFields{
    {{"model", true}, {"text", true}, {"add_special", false, {}, nullptr, true}}};
constexpr std::array<json::FieldSpec, 2> kDetokenizeFields{{{"model", true}, {"ids", true}}};

constexpr std::array<std::string_view, 2> kModelNamedTags{"inference_models_pull", "inference_model_capability"};
constexpr std::array<std::string_view, 2> kModelNamedRecords{"InferenceModelsPull", "InferenceModelCapability"};

template <class T>
Status assign(T& member, Result<T, Error> value) {
  if (!value) return std::unexpected(std::move(value).error());
  member = std::move(value).value();
  return {};
}

Result<std::vector<uint32_t>, Error> read_ids(const json::JsonContent& value) {
  if (value.kind != json::JsonContent::Kind::sequence)
    return std::unexpected(Error(json::invalid_type_message(json::describe(value), "a sequence")));
  std::vector<uint32_t> ids;
  ids.reserve(value.items.size());
  for (const auto& item : value.items) {
    MORVEX_ASSIGN_OR_RETURN(uint32_t id, json::read_u32(item));
    ids.push_back(id);
  }
  return ids;
}

// {model, request} bodies: the request read by its record's reader, from
// buffered content.
template <class Record, class Request>
Result<Record, Error> read_model_and_request(const json::JsonContent& body, std::string_view record_name) {
  Record record;
  MORVEX_TRY(json::read_command_fields(body, kRequestFields, record_name,
                                       [&](size_t at, const json::JsonContent* value) -> Status {
                                         if (at == 0) return assign(record.model, json::read_string(*value));
                                         return assign(record.request, Request::deserialize(*value));
                                       }));
  return record;
}

template <int Tag>
Result<InferenceModelNamed<Tag>, Error> read_model_named(const json::JsonContent& body) {
  InferenceModelNamed<Tag> record;
  MORVEX_TRY(json::read_command_fields(body, kModelField, kModelNamedRecords[Tag],
                                       [&](size_t, const json::JsonContent* value) -> Status {
                                         return assign(record.model, json::read_string(*value));
                                       }));
  return record;
}

void open_command(json::JsonWriter& writer, std::string_view tag, std::string_view model) {
  writer.begin_object();
  writer.key("type");
  writer.string(tag);
  writer.key("model");
  writer.string(model);
}

template <class Request>
void write_model_and_request(json::JsonWriter& writer, std::string_view tag, const std::string& model,
                             const Request& request) {
  open_command(writer, tag, model);
  writer.key("request");
  request.serialize(writer);
  writer.end_object();
}

}  // namespace inference_commands

namespace ic = inference_commands;

template <int Tag>
void InferenceModelNamed<Tag>::serialize(json::JsonWriter& writer) const {
  ic::open_command(writer, ic::kModelNamedTags[Tag], model);
  writer.end_object();
}
template struct InferenceModelNamed<0>;
template struct InferenceModelNamed<1>;

void InferenceUnload::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("type");
  writer.string("inference_unload");
  if (model) {
    writer.key("model");
    writer.string(*model);
  }
  writer.end_object();
}

void InferenceGenerate::serialize(json::JsonWriter& writer) const {
  ic::write_model_and_request(writer, "inference_generate", model, request);
}

void InferenceTokenize::serialize(json::JsonWriter& writer) const {
  ic::open_command(writer, "inference_tokenize", model);
  writer.key("text");
  writer.string(text);
  writer.key("add_special");
  writer.boolean(add_special);
  writer.end_object();
}

void InferenceDetokenize::serialize(json::JsonWriter& writer) const {
  ic::open_command(writer, "inference_detokenize", model);
  writer.key("ids");
  writer.begin_array();
  for (uint32_t id : ids) writer.unsigned_integer(id);
  writer.end_array();
  writer.end_object();
}

void InferenceEmbed::serialize(json::JsonWriter& writer) const {
  ic::write_model_and_request(writer, "inference_embed", model, request);
}

void InferenceRank::serialize(json::JsonWriter& writer) const {
  ic::write_model_and_request(writer, "inference_rank", model, request);
}

Result<InferenceModelsPull, json::JsonReadError> read_inference_models_pull(const json::JsonContent& body) {
  return ic::read_model_named<0>(body);
}

Result<InferenceModelCapability, json::JsonReadError> read_inference_model_capability(
    const json::JsonContent& body) {
  return ic::read_model_named<1>(body);
}

Result<InferenceUnload, json::JsonReadError> read_inference_unload(const json::JsonContent& body) {
  InferenceUnload record;
  MORVEX_TRY(json::read_command_fields(body, ic::kOptionalModelField, "InferenceUnload",
                                       [&](size_t, const json::JsonContent* value) -> ic::Status {
                                         return ic::assign(record.model, optional_text(value));
                                       }));
  return record;
}

Result<InferenceGenerate, json::JsonReadError> read_inference_generate(const json::JsonContent& body) {
  return ic::read_model_and_request<InferenceGenerate, inference::wire::ChatRequest>(body, "InferenceGenerate");
}

Result<InferenceTokenize, json::JsonReadError> read_inference_tokenize(const json::JsonContent& body) {
  InferenceTokenize record;
  MORVEX_TRY(json::read_command_fields(body, ic::kTokenizeFields, "InferenceTokenize",
                                       [&](size_t at, const json::JsonContent* value) -> ic::Status {
                                         if (value == nullptr) return {};  // add_special left out
                                         if (at == 0) return ic::assign(record.model, json::read_string(*value));
                                         if (at == 1) return ic::assign(record.text, json::read_string(*value));
                                         return ic::assign(record.add_special, json::read_bool(*value));
                                       }));
  return record;
}

Result<InferenceDetokenize, json::JsonReadError> read_inference_detokenize(const json::JsonContent& body) {
  InferenceDetokenize record;
  MORVEX_TRY(json::read_command_fields(body, ic::kDetokenizeFields, "InferenceDetokenize",
                                       [&](size_t at, const json::JsonContent* value) -> ic::Status {
                                         if (at == 0) return ic::assign(record.model, json::read_string(*value));
                                         return ic::assign(record.ids, ic::read_ids(*value));
                                       }));
  return record;
}

Result<InferenceEmbed, json::JsonReadError> read_inference_embed(const json::JsonContent& body) {
  return ic::read_model_and_request<InferenceEmbed, inference::wire::EmbeddingsRequest>(body, "InferenceEmbed");
}

Result<InferenceRank, json::JsonReadError> read_inference_rank(const json::JsonContent& body) {
  return ic::read_model_and_request<InferenceRank, inference::runtime::RankRequest>(body, "InferenceRank");
}

}  // namespace morvex::executor::command
