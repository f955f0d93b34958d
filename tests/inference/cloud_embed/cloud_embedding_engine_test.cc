// The cloud embedding engine against a scripted OpenAI and Google on
// 127.0.0.1: how many requests a list of texts makes and in which order,
// the bodies, URLs and time-outs, unit-length vectors, the readers'
// failures, and the providers it refuses.
#include "inference/cloud_embed/cloud_embedding_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/json/json_parser.h"
#include "fixtures/loopback_http_server.h"
#include "fixtures/scoped_env.h"
#include "inference/provider/provider_test_support.h"
#include "inference/settings/provider_settings.h"

namespace morvex::inference::cloud_embed {
namespace {

using error::InferenceError;
using morvex::testing::json_answer;
using morvex::testing::LoopbackHttpServer;
using morvex::testing::RecordedRequest;
using morvex::testing::RecordingTransport;
using morvex::testing::ScriptedResponse;
using settings::ProviderKind;

// Answers every embeddings request with one vector (i+1, 2) per text i,
// OpenAI's data listed in reverse so the reader must sort by index.
ScriptedResponse embeddings_handler(const RecordedRequest& request) {
  auto tree = core::json::parse_value_tree(request.body);
  // A body that does not parse is answered with status 400, so a malformed request shows up as a
  // failed call in the test.
  if (!tree) return json_answer(R"({"error":{"message":"bad body"}})", 400);
  std::string body;
  if (request.target.ends_with("/embeddings")) {
    const auto& input = (*tree)["input"];
    body = R"({"object":"list","data":[)";
    // The index is unsigned, so the test comes before the decrement: for two texts the body sees
    // 1, then 0, and stops without wrapping. That lists index 1 with [2,2] ahead of index 0 with
    // [1,2].
    for (size_t i = input.size(); i-- > 0;) {
      body += R"({"index":)" + std::to_string(i) + R"(,"embedding":[)" + std::to_string(i + 1) + ",2]}";
      if (i > 0) body += ",";
    }
    body += "]}";
  } else if (request.target.ends_with(":embedContent")) {
    // The single form gets a fixed vector of length 5, which becomes (0.6, 0.8) once normalised.
    body = R"({"embedding":{"values":[3,4]}})";
  } else {
    body = R"({"embeddings":[)";
    for (size_t i = 0; i < (*tree)["requests"].size(); ++i) {
      // The comma choice is a plain `const char*`, so the piece after it must be a `std::string`
      // for `+` to compile.
      body += (i > 0 ? "," : "") + std::string(R"({"values":[)") + std::to_string(i + 1) + ",2]}";
    }
    body += "]}";
  }
  return json_answer(body);
}

// Builds an engine that talks to the local server through the recording transport. The address
// takes the real route through the environment variable and the settings reader, and is resolved
// while `env` is still in scope. The server must therefore be running before this is called.
CloudEmbeddingEngine engine_for(ProviderKind provider, const LoopbackHttpServer& server, RecordingTransport& recorder,
                                std::string model) {
  const char* variable = provider == ProviderKind::openai ? "OPENAI_BASE_URL" : "GOOGLE_GEMINI_BASE_URL";
  // The root for OpenAI includes `/v1`, whereas the Google one is bare and the engine adds
  // `/v1beta` itself.
  const std::string root = server.base_url() + (provider == ProviderKind::openai ? "/v1" : "");
  morvex::testing::ScopedEnv env(variable, root.c_str());
  const auto base = settings::EnvProviderSettings().base_url(provider);
  // A function that returns a value cannot use the ASSERT macros, so a failed lookup is recorded
  // here and the code goes on with an empty address.
  EXPECT_TRUE(base.has_value());
  auto engine = CloudEmbeddingEngine::create(provider, "key-0123", std::move(model));
  EXPECT_TRUE(engine.has_value());
  return std::move(*engine).with_base_url(base ? base->value : "").with_transport(recorder.transport());
}

std::vector<std::string> texts(size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back("t" + std::to_string(i));
  return out;
}

// Tells the request forms apart by their keys: `input` for OpenAI, `requests` for a Google batch,
// and neither for a Google single request, which counts as 1. A body that does not parse counts as
// 0, so it cannot pass for a batch.
size_t batch_size(const RecordedRequest& request) {
  auto tree = core::json::parse_value_tree(request.body);
  if (!tree) return 0;
  if (tree->contains("input")) return (*tree)["input"].size();
  if (tree->contains("requests")) return (*tree)["requests"].size();
  return 1;
}

TEST(CloudEmbeddingEngine, SplitsListsIntoRequestsOfAtMost64InOrder) {
  // One list length with the batch sizes it must produce and the time-out in seconds of each
  // request.
  struct Case {
    size_t texts;
    std::vector<size_t> batches;
    std::vector<uint64_t> timeouts;
  };
  // An empty list sends nothing. The time-out follows the length of the whole list and not of the
  // batch: one text alone gets 30 seconds, but the single text left over from 65 still gets 60.
  const std::vector<Case> cases{{0, {}, {}}, {1, {1}, {30}}, {2, {2}, {60}}, {64, {64}, {60}},
                                {65, {64, 1}, {60, 60}}, {130, {64, 64, 2}, {60, 60, 60}}};
  for (ProviderKind provider : {ProviderKind::openai, ProviderKind::google}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(settings::name(provider)) + " " + std::to_string(c.texts));
      // Each case has its own server and recorder, so the requests and calls counted below belong
      // to that case alone.
      LoopbackHttpServer server(embeddings_handler);
      RecordingTransport recorder;
      const auto engine = engine_for(provider, server, recorder, "text-embedding-3-small");
      auto vectors = engine.embed_batch(texts(c.texts));
      ASSERT_TRUE(vectors.has_value()) << vectors.error().message();
      ASSERT_EQ(vectors->size(), c.texts);
      const auto requests = server.requests();
      std::vector<size_t> sizes;
      for (const auto& r : requests) sizes.push_back(batch_size(r));
      EXPECT_EQ(sizes, c.batches);
      // Must stop the test on a mismatch, since the loop below indexes the recorded calls by the
      // expected count.
      ASSERT_EQ(recorder.calls().size(), c.timeouts.size());
      for (size_t i = 0; i < c.timeouts.size(); ++i) {
        EXPECT_EQ(recorder.calls()[i].timeout, core::Duration::from_secs(c.timeouts[i]));
      }
      // Texts go out in order: the first of each batch is the next unsent one.
      size_t sent = 0;
      for (const auto& r : requests) {
        // The quotes on both sides matter: without the closing one, a search for `t6` would also
        // be met by `t64`. For 130 texts the searches are for `t0`, `t64` and `t128`.
        EXPECT_NE(r.body.find("\"t" + std::to_string(sent) + "\""), std::string::npos);
        sent += batch_size(r);
      }
      for (const auto& v : *vectors) {
        // This is the squared length, which is 1 for a unit vector. The server's vectors, such as
        // (1, 2), are not of unit length, so the check fails if the engine skips normalising.
        double norm = 0;
        for (float x : v) norm += double(x) * x;
        EXPECT_NEAR(norm, 1.0, 1e-6);
      }
    }
  }
}

TEST(CloudEmbeddingEngine, SendsEachProvidersExactRequests) {
  LoopbackHttpServer server(embeddings_handler);
  RecordingTransport recorder;
  const auto openai = engine_for(ProviderKind::openai, server, recorder, "text-embedding-3-small");
  // The spaces around `one` and the empty text in the next call must reach the provider unchanged;
  // the bodies below check this.
  ASSERT_TRUE(openai.embed_batch({" one "}).has_value());
  ASSERT_TRUE(openai.embed_batch({"a", ""}).has_value());
  // The model is given here with its `models/` prefix and below without it. Both must lead to the
  // same URL path, so the prefix is neither doubled nor lost.
  const auto google = engine_for(ProviderKind::google, server, recorder, "models/text-embedding-004");
  auto single = google.embed_batch({"x"});
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->at(0), (Embedding{0.6f, 0.8f}));
  const auto bare = engine_for(ProviderKind::google, server, recorder, "text-embedding-004");
  ASSERT_TRUE(bare.embed_batch({"x", "y"}).has_value());

  const auto requests = server.requests();
  // The requests below are indexed in the order of the calls above: two to OpenAI, then the single
  // and the batch form of Google.
  ASSERT_EQ(requests.size(), 4u);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(requests[0].target, "/v1/embeddings");
  EXPECT_EQ(requests[0].body, R"({"input":[" one "],"model":"text-embedding-3-small"})");
  EXPECT_EQ(morvex::testing::chosen_headers(requests[0]),
            (Headers{{"content-type", "application/json"}, {"Authorization", "Bearer key-0123"}}));
  EXPECT_EQ(requests[1].body, R"({"input":["a",""],"model":"text-embedding-3-small"})");
  EXPECT_EQ(requests[2].target, "/v1beta/models/text-embedding-004:embedContent");
  // The single form names the model in the URL alone, whereas the batch form also repeats it, with
  // the prefix, in each entry.
  EXPECT_EQ(requests[2].body, R"({"content":{"parts":[{"text":"x"}]}})");
  EXPECT_EQ(morvex::testing::chosen_headers(requests[2]),
            (Headers{{"content-type", "application/json"}, {"x-goog-api-key", "key-0123"}}));
  EXPECT_EQ(requests[3].target, "/v1beta/models/text-embedding-004:batchEmbedContents");
  EXPECT_EQ(requests[3].body,
            R"({"requests":[{"content":{"parts":[{"text":"x"}]},"model":"models/text-embedding-004"},{"content":{"parts":[{"text":"y"}]},"model":"models/text-embedding-004"}]})");
}

TEST(CloudEmbeddingEngine, ReadsVectorsAsTheProviderOrdersThem) {
  LoopbackHttpServer server;
  RecordingTransport recorder;
  const auto openai = engine_for(ProviderKind::openai, server, recorder, "m");
  // Items arrive with index 2, 0, 1 and two with none. Sorted stably with a missing index as 0,
  // they come out as [3,4], ["x",null,2], [1], [0,0], [0,5]. Elements that are not numbers read as
  // 0, so the second becomes (0, 0, 2) and then (0, 0, 1).
  server.enqueue(json_answer(
      R"({"data":[{"index":2,"embedding":[0,5]},{"index":0,"embedding":[3,4]},{"index":1,"embedding":[0,0]},{"embedding":["x",null,2]},{"embedding":[1]}]})"));
  auto vectors = openai.embed_batch({"a", "b"});
  ASSERT_TRUE(vectors.has_value()) << vectors.error().message();
  // Two without an index count as 0 and keep their order; counts are not checked.
  const std::vector<Embedding> want{{0.6f, 0.8f}, {0, 0, 1}, {1}, {0, 0}, {0, 1}};
  EXPECT_EQ(*vectors, want);
  // For a single text just one vector comes back although the reply holds two: the one with index
  // 0, where [0,2] becomes (0, 1).
  server.enqueue(json_answer(R"({"data":[{"index":1,"embedding":[1,0]},{"index":0,"embedding":[0,2]}]})"));
  auto one = openai.embed_batch({"a"});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, (std::vector<Embedding>{{0, 1}}));

  const auto google = engine_for(ProviderKind::google, server, recorder, "m");
  // An empty `values` array is a success and yields one vector without components, unlike a
  // missing one, which is an error.
  server.enqueue(json_answer(R"({"embedding":{"values":[]}})"));
  auto empty = google.embed_batch({"a"});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, (std::vector<Embedding>{{}}));
}

TEST(CloudEmbeddingEngine, ReaderFailuresAndTheFailedChunkEndTheCall) {
  struct Case {
    ProviderKind provider;
    size_t texts;
    const char* reply;
    const char* message;
  };
  // The number of texts picks the reader: with Google, 1 expects `embedding` and 2 expects
  // `embeddings`. An `error` member wins even when usable `data` stands beside it. The Google code
  // appears in the message for 400 but is left out for `"BAD"` and -1. One item without a vector
  // fails the whole reply, even after a good one.
  const std::vector<Case> cases{
      {ProviderKind::openai, 2, "nope", "OpenAI: invalid JSON response: "},
      {ProviderKind::openai, 2, R"({"error":{"message":"M"},"data":[{"embedding":[1]}]})", "OpenAI embedding API error: M"},
      {ProviderKind::openai, 1, R"({"error":3})", "OpenAI embedding API error: unknown error"},
      {ProviderKind::openai, 2, R"({"data":{}})", "OpenAI: missing or invalid 'data' array in embedding response"},
      {ProviderKind::openai, 2, R"({"data":[]})", "OpenAI: empty data array in embedding response"},
      {ProviderKind::openai, 2, R"({"data":[{"embedding":[1]},{"index":1}]})", "OpenAI: data item missing 'embedding' array"},
      {ProviderKind::google, 1, "[", "Google: invalid JSON response: "},
      {ProviderKind::google, 1, R"({"error":{"code":400,"message":"M"}})", "Google embedding API error (code 400): M"},
      {ProviderKind::google, 2, R"({"error":{"code":"BAD","message":"M"}})", "Google embedding API error: M"},
      {ProviderKind::google, 2, R"({"error":{"code":-1}})", "Google embedding API error: unknown error"},
      {ProviderKind::google, 1, R"({"embedding":{}})", "Google: missing 'embedding.values' in response"},
      {ProviderKind::google, 2, R"({"embeddings":null})", "Google: missing or invalid 'embeddings' array in batch response"},
      {ProviderKind::google, 2, R"({"embeddings":[]})", "Google: empty embeddings array in batch response"},
      {ProviderKind::google, 2, R"({"embeddings":[{"values":[1]},{}]})", "Google: batch embedding item missing 'values'"},
  };
  LoopbackHttpServer server;
  RecordingTransport recorder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto engine = engine_for(c.provider, server, recorder, "m");
    // The server is shared by the cases, so each must use up exactly the one reply it queues;
    // otherwise the next case would read the wrong one.
    server.enqueue(json_answer(c.reply));
    auto result = engine.embed_batch(texts(c.texts));
    ASSERT_FALSE(result.has_value());
    morvex::testing::expect_message(result.error(), c.message);
  }
  // The second of three chunks fails: its error, no vectors, no third request.
  LoopbackHttpServer chunked;
  const auto engine = engine_for(ProviderKind::openai, chunked, recorder, "m");
  std::string first = R"({"data":[)";
  // The first reply is complete, with indexes 0 to 63, so the failure can come only from the
  // second chunk.
  for (int i = 0; i < 64; ++i) first += std::string(i ? "," : "") + R"({"index":)" + std::to_string(i) + R"(,"embedding":[1]})";
  chunked.enqueue(json_answer(first + "]}"));
  chunked.enqueue(json_answer(R"({"error":{"type":"rate_limit_error","message":"slow"}})", 429));
  // 130 texts split into 64, 64 and 2, and the second reply is the 429. The vectors already read
  // are dropped, and a request count of 2 shows that the last chunk was not sent.
  auto result = engine.embed_batch(texts(130));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "inference.provider_rate_limited");
  EXPECT_EQ(result.error().message(), "OpenAI: slow (HTTP 429)");
  EXPECT_EQ(chunked.request_count(), 2u);
}

TEST(CloudEmbeddingEngine, RefusesProvidersThatDoNotEmbedBeforeCheckingCredentials) {
  // Key and model are both empty here, yet the error is about the provider, which shows that the
  // provider is checked first.
  auto anthropic = CloudEmbeddingEngine::create(ProviderKind::anthropic, "", "");
  ASSERT_FALSE(anthropic.has_value());
  EXPECT_EQ(anthropic.error().variant(), InferenceError::Variant::not_supported);
  EXPECT_EQ(anthropic.error().message(), "Anthropic does not offer an embedding API");
  EXPECT_EQ(anthropic.error().public_message(), "not supported: Anthropic does not offer an embedding API");
  auto local = CloudEmbeddingEngine::create(ProviderKind::local, "", "");
  ASSERT_FALSE(local.has_value());
  EXPECT_EQ(local.error().message(), "use EmbeddingEngine for local models, not CloudEmbeddingEngine");
  EXPECT_EQ(local.error().code(), "inference.unsupported_operation");
  // The model is empty as well, so this also fixes that the key is checked before the model. Text
  // made only of white space, such as three spaces or a newline, counts as empty.
  auto blank_key = CloudEmbeddingEngine::create(ProviderKind::openai, "   ", "");
  ASSERT_FALSE(blank_key.has_value());
  EXPECT_EQ(blank_key.error().message(), "openai API key is empty");
  EXPECT_EQ(blank_key.error().code(), "inference.missing_api_key");
  auto blank_model = CloudEmbeddingEngine::create(ProviderKind::google, "k", "\n");
  ASSERT_FALSE(blank_model.has_value());
  EXPECT_EQ(blank_model.error().message(), "google model name is empty");
}

TEST(CloudEmbeddingEngine, NormalisesOnlyVectorsWithAPositiveNorm) {
  Embedding v{3, 4};
  normalize(v);
  EXPECT_EQ(v, (Embedding{0.6f, 0.8f}));
  // A zero vector has no direction and dividing by its norm would give NaN, so it is left as it
  // is.
  Embedding zero{0, 0};
  normalize(zero);
  EXPECT_EQ(zero, (Embedding{0, 0}));
  // One NaN makes the norm NaN, which is not greater than zero, so the vector is left alone and
  // the 1 survives. The first element needs `isnan` because NaN does not compare equal even to
  // itself.
  Embedding nan{NAN, 1};
  normalize(nan);
  EXPECT_TRUE(std::isnan(nan[0]));
  EXPECT_EQ(nan[1], 1.0f);
}

}  // namespace
}  // namespace morvex::inference::cloud_embed
