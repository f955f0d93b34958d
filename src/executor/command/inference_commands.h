// The bodies of the inference commands that carry fields, described once
// (inference_commands.cc): read by the strict command-body rules (a member
// outside the list, a repeat and a surplus element refused, each where it
// stands) and written with the tag first and the fields in declaration order:
//   inference_models_pull / inference_model_capability   {model}
//   inference_unload        {model?}                    null is none; none left out
//   inference_generate      {model, request: ChatRequest}
//   inference_tokenize      {model, text, add_special = false}   always written
//   inference_detokenize    {model, ids: [u32]}
//   inference_embed         {model, request: EmbeddingsRequest}
//   inference_rank          {model, request: RankRequest}
// Members a request record does not declare are skipped inside `request`
// (the request's own rules) but refused beside it.
#pragma once

#include "core/json/record_members.h"
#include "inference/runtime/rank_request.h"
#include "inference/wire/chat_request.h"
#include "inference/wire/embeddings_request.h"

namespace morvex::executor::command {

struct InferenceModelsPull {
  std::string model;

  MORVEX_COMMAND_MEMBERS(InferenceModelsPull);
};

struct InferenceModelCapability {
  std::string model;

  MORVEX_COMMAND_MEMBERS(InferenceModelCapability);
};

struct InferenceUnload {
  std::optional<std::string> model;

  MORVEX_COMMAND_MEMBERS(InferenceUnload);
};

struct InferenceGenerate {
  std::string model;
  inference::wire::ChatRequest request;

  MORVEX_COMMAND_MEMBERS(InferenceGenerate);
};

struct InferenceTokenize {
  std::string model;
  std::string text;
  bool add_special = false;

  MORVEX_COMMAND_MEMBERS(InferenceTokenize);
};

struct InferenceDetokenize {
  std::string model;
  std::vector<uint32_t> ids;

  MORVEX_COMMAND_MEMBERS(InferenceDetokenize);
};

struct InferenceEmbed {
  std::string model;
  inference::wire::EmbeddingsRequest request;

  MORVEX_COMMAND_MEMBERS(InferenceEmbed);
};

struct InferenceRank {
  std::string model;
  inference::runtime::RankRequest request;

  MORVEX_COMMAND_MEMBERS(InferenceRank);
};

}  // namespace morvex::executor::command
