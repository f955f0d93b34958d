// command_codec_bench: the JSON envelope cost that every host call pays.
// Each workload is one function below, timed over N iterations on one thread
// with 16-byte keys and 100-byte values (base64 in the command texts).
//
//   command_codec_bench [--workload NAME] [--num N]
//
// Workloads (all of them when --workload is not given; N defaults to 200,000):
//   kv_put_read   Command::deserialize of a kv_put text (branch, space, key, value)
//   kv_get_read   Command::deserialize of a kv_get text (branch, space, key)
//   write_result_text / write_result_tree
//                 the Output of a kv_put (key, effect, receipt) written as the
//                 host's compact text, or as the IPC value tree rendered as text
//   kv_versioned_value_text / kv_versioned_value_tree
//                 the Output of a kv_get hit (value, version, timestamp), likewise
//   vector_matches_text / vector_matches_tree
//                 a "vector_matches" result of 10 matches (16-byte keys, a 32-bit
//                 score) whose metadata carries the match's 1,536-dimension
//                 embedding, written as the host's compact text or as the IPC
//                 value tree rendered as text; N/200 results, each being some
//                 thousand times the text of a kv result
//   vector_upsert_read
//                 Command::deserialize of a vector_upsert text carrying a
//                 1,536-dimension vector (shortest 64-bit float texts of 32-bit
//                 values), a key and a small metadata object; N/100 by default
//   graph_batch_write_read
//                 Command::deserialize of a graph_batch_write text of 64 operations
//                 in turn: node upserts (properties, object type), edge upserts
//                 (weight, properties), node and edge deletes; N/64
//   inference_generate_read
//                 Command::deserialize of an inference_generate text: a
//                 20-message conversation (about 200 bytes a message), 5 tools
//                 with JSON-schema parameters and the sampling settings; N/20
//   inference_generation_text / inference_generation_tree
//                 an "inference_generation" result of one choice whose log
//                 probabilities cover 256 tokens, each with 5 alternatives;
//                 written as compact text or as the value tree rendered; N/100
//   inference_embeddings_round_trip / inference_embeddings_ipc_round_trip
//                 an "inference_embeddings" result of 64 vectors of 1,536
//                 floats written as compact text and read back from buffered
//                 content, or written as the owner's value tree rendered as
//                 text, parsed into a tree and read as the IPC client does;
//                 N/2000
// A read counts whether the kind's body reader is built yet or refuses the
// kind as not built: the envelope (tag match and buffering) is read in full
// either way. Prints `NAME ops_per_sec X peak_rss_mb Y` after a line stating
// the workload. To add a workload, write a function and list it in kWorkloads.
//
// This file has its own main(), which takes precedence over the benchmark
// library's.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bench_harness.h"
#include "core/base64.h"
#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"
#include "executor/command/command.h"
#include "executor/output/output.h"
#include "executor/types/vector/vector_value_records.h"
#include "core/json/json_parser.h"
#include "inference/wire/chat_response.h"
#include "inference/wire/embeddings_response.h"

namespace {

using namespace morvex;

constexpr size_t kKeyBytes = 16;
constexpr size_t kValueBytes = 100;

std::vector<uint8_t> key_of(uint64_t index) { return bench::decimal_key(index); }

std::vector<uint8_t> value_of(uint64_t index) {
  std::vector<uint8_t> value(kValueBytes);
  for (size_t i = 0; i < kValueBytes; ++i) value[i] = static_cast<uint8_t>(index * 31 + i);
  return value;
}

std::string base64(const std::vector<uint8_t>& bytes) {
  std::string text;
  core::base64_encode(bytes, text);
  return text;
}

// Reads each text once per iteration, cycling over them; stops the run on a
// malformed-command refusal, which would mean the texts are wrong.
void read_commands(const char* name, const std::vector<std::string>& texts, uint64_t n) {
  std::printf("# %s: %" PRIu64 " command texts read, %zu-byte keys, %zu-byte values, %zu distinct texts\n", name, n,
              kKeyBytes, kValueBytes, texts.size());
  uint64_t built = 0;
  const auto start = bench::BenchClock::now();
  for (uint64_t i = 0; i < n; ++i) {
    auto command = executor::command::Command::deserialize(texts[i % texts.size()]);
    if (command.has_value()) {
      ++built;
    } else if (command.error().kind() != executor::command::CommandReadErrorKind::command_not_built) {
      std::fprintf(stderr, "%s: unexpected refusal: %s\n", name, command.error().message().c_str());
      std::exit(1);
    }
  }
  bench::report_since(name, n, start);
  if (built == 0) std::printf("# %s: body reader not built yet; envelope only\n", name);
}

void kv_put_read(uint64_t n) {
  std::vector<std::string> texts;
  for (uint64_t i = 0; i < 1024; ++i)
    texts.push_back(R"({"type":"kv_put","branch":"main","space":"default","key":")" + base64(key_of(i)) +
                    R"(","value":")" + base64(value_of(i)) + R"("})");
  read_commands("kv_put_read", texts, n);
}

void kv_get_read(uint64_t n) {
  std::vector<std::string> texts;
  for (uint64_t i = 0; i < 1024; ++i)
    texts.push_back(R"({"type":"kv_get","branch":"main","space":"default","key":")" + base64(key_of(i)) + R"("})");
  read_commands("kv_get_read", texts, n);
}

// Writes each output once per iteration, cycling over them; the written bytes
// are summed so the work cannot be dropped.
void write_outputs(const char* name, const std::vector<executor::output::Output>& outputs, bool tree, uint64_t n) {
  std::printf("# %s: %" PRIu64 " outputs written as %s, %zu-byte keys, %zu-byte values, %zu distinct outputs\n",
              name, n, tree ? "a value tree rendered as compact text" : "compact text", kKeyBytes, kValueBytes,
              outputs.size());
  uint64_t written_bytes = 0;
  const auto start = bench::BenchClock::now();
  for (uint64_t i = 0; i < n; ++i) {
    const auto& output = outputs[i % outputs.size()];
    written_bytes += tree ? core::json::to_compact_text(output.to_value_tree()).size() : output.to_text().size();
  }
  bench::report_since(name, n, start);
  std::printf("# %s: %.1f bytes per output\n", name, static_cast<double>(written_bytes) / static_cast<double>(n));
}

std::vector<executor::output::Output> write_results() {
  using namespace executor::output;
  std::vector<Output> outputs;
  for (uint64_t i = 0; i < 1024; ++i) {
    CommitReceipt commit;
    commit.version = 1000 + i;
    commit.timestamp = 1'765'000'000'000'000 + i;
    commit.committed_at = commit.timestamp + 7;
    commit.put_count = 1;
    outputs.emplace_back(WriteResult{Bytes{key_of(i)},
                                     MutationEffect{true, executor::types::common::MutationEffectKind::created, false, 1},
                                     commit});
  }
  return outputs;
}

std::vector<executor::output::Output> versioned_values() {
  using namespace executor::output;
  std::vector<Output> outputs;
  for (uint64_t i = 0; i < 1024; ++i) {
    outputs.emplace_back(KvVersionedValue{Maybe<executor::types::kv_branch::VersionedValue>::hit(
        {Bytes{value_of(i)}, 1000 + i, 1'765'000'000'000'000 + i})});
  }
  return outputs;
}

// 1,536 components per vector, as an embedding model hands them over.
constexpr size_t kVectorDimension = 1536;

void vector_upsert_read(uint64_t n) {
  std::vector<std::string> texts;
  for (uint64_t i = 0; i < 16; ++i) {
    std::string text = R"({"type":"vector_upsert","branch":"main","space":"default","collection":"docs","key":"doc-)" +
                       std::to_string(i) + R"(","vector":[)";
    for (size_t d = 0; d < kVectorDimension; ++d) {
      if (d != 0) text += ',';
      // 32-bit values widened, as a client holding float32 embeddings writes them.
      core::json::append_float(text, static_cast<double>(static_cast<float>(((i * 7919 + d * 104729) % 20001) / 10000.0 - 1.0)));
    }
    text += R"(],"metadata":{"source":"bench","n":)" + std::to_string(i) + "}}";
    texts.push_back(std::move(text));
  }
  std::printf("# vector_upsert_read: %zu components per vector, %zu bytes per text\n", kVectorDimension,
              texts.front().size());
  read_commands("vector_upsert_read", texts, std::max<uint64_t>(1, n / 100));
}

void write_result_text(uint64_t n) { write_outputs("write_result_text", write_results(), false, n); }
void write_result_tree(uint64_t n) { write_outputs("write_result_tree", write_results(), true, n); }
void kv_versioned_value_text(uint64_t n) { write_outputs("kv_versioned_value_text", versioned_values(), false, n); }
void kv_versioned_value_tree(uint64_t n) { write_outputs("kv_versioned_value_tree", versioned_values(), true, n); }

constexpr size_t kVectorMatchCount = 10;

// Ten distinct answers to cycle over, each of 10 matches whose embedding
// values are 32-bit floats (widened, as a value tree holds them).
std::vector<std::vector<executor::types::vector::VectorMatch>> vector_match_lists() {
  namespace cj = core::json;
  std::vector<std::vector<executor::types::vector::VectorMatch>> lists;
  uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (size_t list = 0; list < 10; ++list) {
    std::vector<executor::types::vector::VectorMatch> matches;
    for (size_t m = 0; m < kVectorMatchCount; ++m) {
      std::vector<cj::JsonContent> embedding;
      embedding.reserve(kVectorDimension);
      for (size_t d = 0; d < kVectorDimension; ++d) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const float value = static_cast<float>(static_cast<int32_t>(state >> 40) - (1 << 23)) / float(1 << 23);
        embedding.push_back(cj::JsonContent::floating(value));
      }
      const std::vector<uint8_t> key = key_of(list * kVectorMatchCount + m);
      matches.push_back({std::string(key.begin(), key.end()), 1.0f / static_cast<float>(m + 1),
                         cj::JsonContent::map({{"embedding", cj::JsonContent::sequence(std::move(embedding))}})});
    }
    lists.push_back(std::move(matches));
  }
  return lists;
}

// Writes the whole result object, {"type":"vector_matches","data":[...]}, as
// the output envelope does for either form.
void write_vector_matches_result(const char* name, bool tree, uint64_t iterations) {
  const uint64_t n = iterations / 200 == 0 ? 1 : iterations / 200;
  const auto lists = vector_match_lists();
  std::printf("# %s: %" PRIu64 " results written as %s, %zu matches of %zu dimensions each, %zu distinct results\n",
              name, n, tree ? "a value tree rendered as compact text" : "compact text", kVectorMatchCount,
              kVectorDimension, lists.size());
  uint64_t written_bytes = 0;
  const auto start = bench::BenchClock::now();
  for (uint64_t i = 0; i < n; ++i) {
    const auto& matches = lists[i % lists.size()];
    if (tree) {
      core::json::JsonTreeWriter writer;
      writer.begin_object();
      writer.key("type");
      writer.string("vector_matches");
      writer.key("data");
      executor::types::vector::write_vector_matches(writer, matches);
      writer.end_object();
      written_bytes += core::json::to_compact_text(writer.take()).size();
    } else {
      std::string text;
      core::json::JsonWriter writer(text);
      writer.begin_object();
      writer.key("type");
      writer.string("vector_matches");
      writer.key("data");
      executor::types::vector::write_vector_matches(writer, matches);
      writer.end_object();
      written_bytes += text.size();
    }
  }
  bench::report_since(name, n, start);
  std::printf("# %s: %.1f bytes per result\n", name, static_cast<double>(written_bytes) / static_cast<double>(n));
}

void vector_matches_text(uint64_t n) { write_vector_matches_result("vector_matches_text", false, n); }
void vector_matches_tree(uint64_t n) { write_vector_matches_result("vector_matches_tree", true, n); }

uint64_t scaled(uint64_t n, uint64_t divisor) { return n / divisor == 0 ? 1 : n / divisor; }

void graph_batch_write_read(uint64_t n) {
  std::vector<std::string> texts;
  for (uint64_t t = 0; t < 16; ++t) {
    std::string text = R"({"type":"graph_batch_write","branch":"main","space":"default","graph":"people","operations":[)";
    for (uint64_t i = 0; i < 64; ++i) {
      const std::string a = "person-" + std::to_string(t * 64 + i);
      const std::string b = "person-" + std::to_string(t * 64 + i + 1);
      if (i != 0) text += ',';
      switch (i % 4) {
        case 0:
          text += R"({"type":"upsert_node","node_id":")" + a + R"(","data":{"properties":{"name":")" + a +
                  R"(","age":)" + std::to_string(20 + i) + R"(},"object_type":"Person"}})";
          break;
        case 1:
          text += R"({"type":"upsert_edge","src":")" + a + R"(","edge_type":"knows","dst":")" + b +
                  R"(","data":{"weight":0.5,"properties":{"since":2020}}})";
          break;
        case 2: text += R"({"type":"delete_node","node_id":")" + a + R"("})"; break;
        default:
          text += R"({"type":"delete_edge","src":")" + a + R"(","edge_type":"knows","dst":")" + b + R"("})";
      }
    }
    texts.push_back(text + "]}");
  }
  std::printf("# graph_batch_write_read: 64 operations, %zu bytes per text\n", texts.front().size());
  read_commands("graph_batch_write_read", texts, scaled(n, 64));
}

void inference_generate_read(uint64_t iterations) {
  std::string messages;
  for (int i = 0; i < 20; ++i) {
    if (i > 0) messages += ",";
    messages += R"({"role":")" + std::string(i % 2 == 0 ? "user" : "assistant") + R"(","content":")" +
                std::string(200, static_cast<char>('a' + i % 26)) + R"("})";
  }
  std::string tools;
  for (int i = 0; i < 5; ++i) {
    if (i > 0) tools += ",";
    tools += R"({"type":"function","function":{"name":"tool_)" + std::to_string(i) +
             R"(","description":"looks something up","parameters":{"type":"object","properties":{"q":{"type":"string"},"limit":{"type":"integer"}},"required":["q"]}}})";
  }
  const std::string text = R"({"type":"inference_generate","model":"openai:gpt-4o","request":{"messages":[)" +
                           messages + R"(],"temperature":0.7,"top_p":0.9,"max_tokens":512,"seed":42,"tools":[)" +
                           tools + R"(],"tool_choice":"auto"}})";
  const uint64_t n = scaled(iterations, 20);
  std::printf("# inference_generate_read: %" PRIu64 " texts of %zu bytes (20 messages, 5 tools)\n", n, text.size());
  read_commands("inference_generate_read", {text}, n);
}

inference::wire::ChatResponse generation_with_logprobs() {
  inference::wire::ChatResponse response;
  response.model = "openai:gpt-4o";
  response.usage = {100, 256, 356};
  inference::wire::ChatChoice choice;
  choice.message.role = inference::wire::Role::assistant;
  choice.message.content = std::string(1024, 'x');
  inference::wire::LogProbs logprobs;
  for (int t = 0; t < 256; ++t) {
    inference::wire::TokenLogProb token{"tok" + std::to_string(t), -0.01f * static_cast<float>(t),
                                        std::vector<uint8_t>{116, 111, 107}, {}};
    for (int k = 0; k < 5; ++k)
      token.top_logprobs.push_back({"alt" + std::to_string(k), -0.1f * static_cast<float>(k + 1), std::nullopt});
    logprobs.content.push_back(std::move(token));
  }
  choice.logprobs = std::move(logprobs);
  response.choices.push_back(std::move(choice));
  return response;
}

void write_generation(const char* name, bool tree, uint64_t iterations) {
  const uint64_t n = scaled(iterations, 100);
  const executor::output::Output result(executor::output::InferenceGeneration{generation_with_logprobs()});
  std::printf("# %s: %" PRIu64 " results written as %s, 256 tokens with 5 alternatives each\n", name, n,
              tree ? "a value tree rendered as compact text" : "compact text");
  uint64_t written_bytes = 0;
  const auto start = bench::BenchClock::now();
  for (uint64_t i = 0; i < n; ++i)
    written_bytes += tree ? core::json::to_compact_text(result.to_value_tree()).size() : result.to_text().size();
  bench::report_since(name, n, start);
  std::printf("# %s: %.1f bytes per result\n", name, static_cast<double>(written_bytes) / static_cast<double>(n));
}

void inference_generation_text(uint64_t n) { write_generation("inference_generation_text", false, n); }
void inference_generation_tree(uint64_t n) { write_generation("inference_generation_tree", true, n); }

// 64 vectors of 1,536 components in [-1, 1), as an embedding model hands them over.
executor::output::Output embeddings_result() {
  inference::wire::EmbeddingsResponse response;
  response.model = "openai:text-embedding-3-small";
  response.dimension = kVectorDimension;
  response.usage = {640, 0, 640};
  for (uint32_t v = 0; v < 64; ++v) {
    inference::wire::EmbeddingItem item{v, {}};
    for (size_t d = 0; d < kVectorDimension; ++d)
      item.embedding.push_back(static_cast<float>((v * 7919 + d * 104729) % 20001) / 10000.0f - 1.0f);
    response.data.push_back(std::move(item));
  }
  return executor::output::Output(executor::output::InferenceEmbeddings{std::move(response)});
}

// Written as the host's text and read back from buffered content, or (ipc)
// written as the owner's value tree rendered as text, then parsed and read
// as the IPC client does.
void round_trip_embeddings(const char* name, bool ipc, uint64_t iterations) {
  const uint64_t n = scaled(iterations, 2000);
  const executor::output::Output result = embeddings_result();
  std::printf("# %s: %" PRIu64 " results of 64 vectors x %zu floats written and read (%s)\n", name, n,
              kVectorDimension, ipc ? "value tree text, parsed as a tree" : "compact text, parsed as content");
  uint64_t written_bytes = 0;
  const auto start = bench::BenchClock::now();
  for (uint64_t i = 0; i < n; ++i) {
    bool read_back = false;
    if (ipc) {
      const std::string text = core::json::to_compact_text(result.to_value_tree());
      written_bytes += text.size();
      auto tree = core::json::parse_value_tree(text);
      if (tree) {
        auto back = executor::output::Output::deserialize(*tree);
        read_back = back.has_value() && back->kind() == executor::output::OutputKind::inference_embeddings;
      }
    } else {
      const std::string text = result.to_text();
      written_bytes += text.size();
      auto content = core::json::parse_content(text);
      if (content) {
        auto back = executor::output::Output::deserialize(*content);
        read_back = back.has_value() && back->kind() == executor::output::OutputKind::inference_embeddings;
      }
    }
    if (!read_back) {
      std::fprintf(stderr, "%s: the result did not read back\n", name);
      std::exit(1);
    }
  }
  bench::report_since(name, n, start);
  std::printf("# %s: %.1f bytes per result\n", name, static_cast<double>(written_bytes) / static_cast<double>(n));
}

void inference_embeddings_round_trip(uint64_t n) { round_trip_embeddings("inference_embeddings_round_trip", false, n); }
void inference_embeddings_ipc_round_trip(uint64_t n) {
  round_trip_embeddings("inference_embeddings_ipc_round_trip", true, n);
}

struct Workload {
  const char* name;
  void (*run)(uint64_t n);
};

constexpr Workload kWorkloads[] = {
    {"kv_put_read", kv_put_read},
    {"kv_get_read", kv_get_read},
    {"write_result_text", write_result_text},
    {"write_result_tree", write_result_tree},
    {"kv_versioned_value_text", kv_versioned_value_text},
    {"kv_versioned_value_tree", kv_versioned_value_tree},
    {"vector_matches_text", vector_matches_text},
    {"vector_matches_tree", vector_matches_tree},
    {"vector_upsert_read", vector_upsert_read},
    {"graph_batch_write_read", graph_batch_write_read},
    {"inference_generate_read", inference_generate_read},
    {"inference_generation_text", inference_generation_text},
    {"inference_generation_tree", inference_generation_tree},
    {"inference_embeddings_round_trip", inference_embeddings_round_trip},
    {"inference_embeddings_ipc_round_trip", inference_embeddings_ipc_round_trip},
};

constexpr bench::BenchUsage kUsage{"command_codec_bench", "command_codec_bench [--workload NAME] [--num N]"};

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  uint64_t n = 200'000;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--workload" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--num" && i + 1 < argc) {
      n = std::strtoull(argv[++i], nullptr, 10);
      if (n == 0) kUsage.refuse("--num must be positive");
    } else {
      kUsage.refuse("unknown argument");
    }
  }
  bool ran = false;
  for (const auto& workload : kWorkloads) {
    if (!only.empty() && only != workload.name) continue;
    workload.run(n);
    ran = true;
  }
  if (!ran) kUsage.refuse("unknown workload");
  return 0;
}
