// The bodies of the inference commands that carry fields, read by the
// strict command-body rules (a member outside the list, a repeat and a
// surplus element refused, each where it stands) and written with the tag
// first and the fields in declaration order:
//   inference_models_pull / inference_model_capability   {model}
//   inference_unload        {model?}                    null is none; none left out
//   inference_generate      {model, request: ChatRequest}
//   inference_tokenize      {model, text, add_special = false}   always written
//   inference_detokenize    {model, ids: [u32]}
//   inference_embed         {model, request: EmbeddingsRequest}
//   inference_rank          {model, request: RankRequest}
// Members a request record does not declare are skipped inside `request`
// (the request's own rules) but refused beside it.
//
// API:
//   each record: serialize(writer); read_<tag>(body)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/result.h"
#include "inference/runtime/rank_request.h"
#include "inference/wire/chat_request.h"
#include "inference/wire/embeddings_request.h"

namespace morvex::executor::command {

// A command whose one field is the required model text; `Tag` tells the two apart.
template <int Tag>
struct InferenceModelNamed {
  std::string model;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const InferenceModelNamed&, const InferenceModelNamed&) = default;
};
using InferenceModelsPull = InferenceModelNamed<0>;
using InferenceModelCapability = InferenceModelNamed<1>;

struct InferenceUnload {
  std::optional<std::string> model;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const InferenceUnload&, const InferenceUnload&) = default;
};

struct InferenceGenerate {
  std::string model;
  inference::wire::ChatRequest request;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const InferenceGenerate&, const InferenceGenerate&) = default;
};

struct InferenceTokenize {
  std::string model;
  std::string text;
  bool add_special = false;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const InferenceTokenize&, const InferenceTokenize&) = default;
};

struct InferenceDetokenize {
  std::string model;
  std::vector<uint32_t> ids;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const InferenceDetokenize&, const InferenceDetokenize&) = default;
};

struct InferenceEmbed {
  std::string model;
  inference::wire::EmbeddingsRequest request;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const InferenceEmbed&, const InferenceEmbed&) = default;
};

struct InferenceRank {
  std::string model;
  inference::runtime::RankRequest request;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const InferenceRank&, const InferenceRank&) = default;
};

Result<InferenceModelsPull, core::json::JsonReadError> read_inference_models_pull(const core::json::JsonContent& body);
Result<InferenceModelCapability, core::json::JsonReadError> read_inference_model_capability(
    const core::json::JsonContent& body);
Result<InferenceUnload, core::json::JsonReadError> read_inference_unload(const core::json::JsonContent& body);
Result<InferenceGenerate, core::json::JsonReadError> read_inference_generate(const core::json::JsonContent& body);
Result<InferenceTokenize, core::json::JsonReadError> read_inference_tokenize(const core::json::JsonContent& body);
Result<InferenceDetokenize, core::json::JsonReadError> read_inference_detokenize(const core::json::JsonContent& body);
Result<InferenceEmbed, core::json::JsonReadError> read_inference_embed(const core::json::JsonContent& body);
Result<InferenceRank, core::json::JsonReadError> read_inference_rank(const core::json::JsonContent& body);

}  // namespace morvex::executor::command
