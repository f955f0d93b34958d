// No provider client lets its API key out: a fake provider on 127.0.0.1
// echoes the key it was sent into every error body, 2xx error object and
// finish reason it answers, and everything the clients produce (error
// messages in every rendering, warning events, debug renderings) is searched
// for the key, with and without a provider's prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.h"
#include "core/hex.h"

#include "fixtures/captured_log.h"
#include "fixtures/loopback_http_server.h"
#include "inference/cloud_embed/cloud_embedding_engine.h"
#include "inference/error/secret_scrub.h"
#include "inference/provider/anthropic_provider.h"
#include "inference/provider/google_provider.h"
#include "inference/provider/openai_provider.h"
#include "inference/provider/provider_test_support.h"

namespace morvex::inference::provider {
namespace {

using error::InferenceError;
using morvex::testing::chat_request;
using morvex::testing::json_answer;
using morvex::testing::LoopbackHttpServer;
using morvex::testing::RecordedRequest;
using morvex::testing::ScriptedResponse;

std::string key_sent(const RecordedRequest& request) {
  if (auto bearer = request.header("Authorization")) return bearer->substr(std::string_view("Bearer ").size());
  if (auto anthropic = request.header("x-api-key")) return *anthropic;
  return request.header("x-goog-api-key").value_or("");
}

std::string quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The n-th answer for the key it was sent, in turn: a failed status with the
// key in the message, a 2xx error object with it, a finish reason made of it.
ScriptedResponse echo(const RecordedRequest& request, size_t n) {
  const std::string key = quoted(key_sent(request));
  const bool google = request.target.find("/v1beta/") != std::string::npos;
  const bool anthropic = request.target == "/v1/messages";
  switch (n % 3) {
    case 0:
      return json_answer(R"({"error":{"message":"Incorrect API key provided: )" + key + R"(","type":"invalid_request_error","code":"invalid_api_key"}})", 401);
    case 1:
      if (anthropic) return json_answer(R"({"type":"error","error":{"message":"bad key )" + key + R"("}})");
      return json_answer(R"({"error":{"code":400,"message":"key )" + key + R"( refused"}})");
    default:
      if (google) {
        return json_answer(R"({"candidates":[{"content":{"parts":[{"text":"a"}]},"finishReason":")" + key + R"("}],"embedding":{"values":[1]},"embeddings":[{"values":[1]}]})");
      }
      if (anthropic) return json_answer(R"({"content":"key )" + key + R"("})");
      return json_answer(R"({"choices":[{"message":{"content":"a"},"finish_reason":")" + key + R"("}],"data":"key )" + key + R"("})");
  }
}

// The five cloud clients of one key, each pointed at the fake provider.
struct CloudClients {
  OpenAIProvider openai;
  AnthropicProvider anthropic;
  GoogleProvider google;
  cloud_embed::CloudEmbeddingEngine openai_embed;
  cloud_embed::CloudEmbeddingEngine google_embed;
};

std::optional<CloudClients> clients_at(const std::string& key, const std::string& base_url) {
  auto openai = OpenAIProvider::create(key, "gpt-4o-mini");
  auto anthropic = AnthropicProvider::create(key, "claude");
  auto google = GoogleProvider::create(key, "gemini");
  auto openai_embed = cloud_embed::CloudEmbeddingEngine::create(settings::ProviderKind::openai, key, "e");
  auto google_embed = cloud_embed::CloudEmbeddingEngine::create(settings::ProviderKind::google, key, "e");
  if (!(openai && anthropic && google && openai_embed && google_embed)) return std::nullopt;
  return CloudClients{std::move(*openai).with_base_url(base_url + "/v1"), std::move(*anthropic).with_base_url(base_url),
                      std::move(*google).with_base_url(base_url),
                      std::move(*openai_embed).with_base_url(base_url + "/v1"),
                      std::move(*google_embed).with_base_url(base_url)};
}

TEST(ProviderKeys, NoClientLetsItsKeyOutInAnyMessageEventOrRendering) {
  const std::vector<std::string> keys{"sk-proj-Abc123_def", "sk-ant-api03-XYZ", "AIzaSyD-key_9",
                                      "corp-token-7f3a9c", "plain key/with.dots+and \"quotes\""};
  std::atomic<size_t> answered{0};
  LoopbackHttpServer server([&answered](const RecordedRequest& request) { return echo(request, answered++); });
  morvex::testing::CapturedLog log;
  std::vector<std::string> produced;
  const auto keep = [&produced](const InferenceError& e) {
    produced.push_back(e.message());
    produced.push_back(to_string(e));
    produced.push_back(e.public_message());
  };
  const auto request = chat_request(R"({"prompt":"x"})");
  size_t redacted = 0;
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    const auto clients = clients_at(key, server.base_url());
    ASSERT_TRUE(clients.has_value());
    const auto& [o, a, g, oe, ge] = *clients;
    produced.push_back(debug_string(o));
    produced.push_back(debug_string(a));
    produced.push_back(debug_string(g));
    produced.push_back(debug_string(oe));
    produced.push_back(debug_string(ge));
    for (int round = 0; round < 3; ++round) {
      answered.store(static_cast<size_t>(round));
      if (auto r = o.generate_chat(request); !r) keep(r.error());
      answered.store(static_cast<size_t>(round));
      if (auto r = a.generate_chat(request); !r) keep(r.error());
      answered.store(static_cast<size_t>(round));
      if (auto r = g.generate_chat(request); !r) keep(r.error());
      for (const std::vector<std::string>& texts : {std::vector<std::string>{"t"}, std::vector<std::string>{"t", "u"}}) {
        answered.store(static_cast<size_t>(round));
        if (auto r = oe.embed_batch(texts); !r) keep(r.error());
        answered.store(static_cast<size_t>(round));
        if (auto r = ge.embed_batch(texts); !r) keep(r.error());
      }
    }
    for (const auto& event : log.all()) {
      produced.push_back(event.message);
      for (const auto& field : event.fields) produced.push_back(field.value);
    }
    for (const auto& text : produced) {
      EXPECT_EQ(text.find(key), std::string::npos) << text;
      if (text.find("[REDACTED]") != std::string::npos) ++redacted;
    }
    produced.clear();
  }
  // The key really came back in the answers, and was taken out each time.
  EXPECT_GT(redacted, 5 * keys.size());
  EXPECT_EQ(log.events(kOpenAILogTarget).size(), keys.size());
  EXPECT_EQ(log.events(kGoogleLogTarget).size(), keys.size());
}

std::string base64_of(std::string_view text) {
  std::string out;
  core::base64_encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), out);
  return out;
}

// Two hexadecimal digits per byte, in the case asked for.
std::string hex_of(std::string_view text, bool upper) {
  std::string out = core::hex_bytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (upper) std::transform(out.begin(), out.end(), out.begin(), [](char c) { return std::toupper(c); });
  return out;
}

// Every byte as "%XX", the digits in the case asked for.
std::string percent_of(std::string_view text, bool upper) {
  std::string out;
  const std::string hex = hex_of(text, upper);
  for (size_t at = 0; at < hex.size(); at += 2) out += "%" + hex.substr(at, 2);
  return out;
}

std::string lower_cased(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return std::tolower(c); });
  return out;
}

std::string letters_and_digits(std::string_view text) {
  std::string kept;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c))) kept.push_back(c);
  return kept;
}

// Whether `text` still gives away part of `key`: twelve characters of it in
// a row, the same spread out with other characters between them, or twelve
// characters in a row of its base64 text at any alignment.
std::string leak_in(std::string_view text, const std::string& key) {
  const auto any_run = [](std::string_view haystack, std::string_view of) -> std::string {
    for (size_t at = 0; at + 12 <= of.size(); ++at)
      if (haystack.find(of.substr(at, 12)) != std::string_view::npos) return std::string(of.substr(at, 12));
    return {};
  };
  if (auto run = any_run(text, key); !run.empty()) return run;
  if (auto run = any_run(letters_and_digits(text), letters_and_digits(key)); !run.empty()) return "spread " + run;
  for (const std::string lead : {"", "a", "ab"}) {
    // The encoding's first group holds the lead's bits: only what follows is the key's alone.
    const std::string encoded = base64_of(lead + key).substr(lead.empty() ? 0 : 4);
    if (auto run = any_run(text, encoded); !run.empty()) return "base64 " + run;
  }
  // Hexadecimal and percent-encoded, their digits in either case.
  const std::string folded = lower_cased(text);
  if (auto run = any_run(folded, hex_of(key, false)); !run.empty()) return "hex " + run;
  if (auto run = any_run(folded, percent_of(key, false)); !run.empty()) return "percent " + run;
  return {};
}

// What a hostile provider says back of the key it was sent, in a 401 or a
// 429 body: the key whole, its last 24 characters, 14 from its middle, the
// key with a space or a dot and a space between its characters, its base64
// text, the base64 text of its Authorization header, its hexadecimal text
// in lower and in upper case and its percent-encoded text with lower and
// with upper case digits.
std::string echoed(const std::string& key, size_t shape) {
  std::string spread;
  switch (shape) {
    case 0: return key;
    case 1: return key.substr(key.size() - 24);
    case 2: return key.substr(key.size() / 2 - 7, 14);
    case 3:
    case 4:
      for (char c : key) spread += std::string(1, c) + (shape == 3 ? " " : ". ");
      return spread;
    case 5: return base64_of(key);
    case 6: return base64_of("Bearer " + key);
    case 7: return hex_of(key, false);
    case 8: return hex_of(key, true);
    case 9: return percent_of(key, false);
    default: return percent_of(key, true);
  }
}
constexpr size_t kEchoedShapes = 11;

TEST(ProviderKeys, NoPartOrShapeOfTheKeyComesBackFromAHostileProvider) {
  const std::vector<std::string> keys{"sk-proj-Q3vX9kLm2NpR7tYw4ZbC8dFg1HjK5sUe6AoI0qWx",
                                      "sk-ant-api03-Tz8Kp2Lw9Qx4Rv7Ny1Mb5Hc3Jd6Gf0Sa-AAAA_bbbb",
                                      "AIzaSyD9f8G7h6J5k4L3z2X1c0V9b8N7m6Q5w4E", "corp-token-7f3a9c2e81b4d6f05a"};
  std::atomic<size_t> shape{0};
  std::atomic<uint16_t> status{401};
  LoopbackHttpServer server([&](const RecordedRequest& request) {
    const std::string said = quoted(echoed(key_sent(request), shape.load()));
    return json_answer(R"({"type":"error","error":{"message":"key )" + said + R"( refused","type":"x"}})",
                       status.load());
  });
  morvex::testing::CapturedLog log;
  const auto request = chat_request(R"({"prompt":"x"})");
  size_t failures = 0;
  for (const auto& key : keys) {
    const auto clients = clients_at(key, server.base_url());
    ASSERT_TRUE(clients.has_value());
    const auto& [o, a, g, oe, ge] = *clients;
    for (const uint16_t code : {uint16_t{401}, uint16_t{429}}) {
      for (size_t s = 0; s < kEchoedShapes; ++s) {
        SCOPED_TRACE(key + " " + std::to_string(code) + " shape " + std::to_string(s));
        shape.store(s);
        status.store(code);
        std::vector<InferenceError> errors;
        if (auto r = o.generate_chat(request); !r) errors.push_back(r.error());
        if (auto r = a.generate_chat(request); !r) errors.push_back(r.error());
        if (auto r = g.generate_chat(request); !r) errors.push_back(r.error());
        if (auto r = oe.embed_batch({"t"}); !r) errors.push_back(r.error());
        if (auto r = ge.embed_batch({"t", "u"}); !r) errors.push_back(r.error());
        ASSERT_EQ(errors.size(), 5u);
        for (const InferenceError& e : errors) {
          ++failures;
          EXPECT_EQ(e.code(), code == 401 ? "inference.provider_auth_failed" : "inference.provider_rate_limited");
          EXPECT_NE(e.message().find("[REDACTED]"), std::string::npos) << e.message();
          for (const std::string& text : {e.message(), to_string(e), e.public_message()})
            EXPECT_EQ(leak_in(text, key), "") << text;
        }
      }
    }
  }
  EXPECT_EQ(failures, keys.size() * 2 * kEchoedShapes * 5);
  for (const auto& event : log.all()) {
    for (const auto& key : keys) {
      EXPECT_EQ(leak_in(event.message, key), "") << event.message;
      for (const auto& field : event.fields) EXPECT_EQ(leak_in(field.value, key), "") << field.value;
    }
  }
}

// Runs of the key shorter than twelve characters are left, as is all else;
// each run of twelve or more goes, with what stands between its characters.
TEST(ProviderKeys, ScrubbingTakesEachRunOfTheKeyAndNothingElse) {
  const std::string key = "sk-live-0123456789abcdefXYZ";
  const std::string b64 = base64_of(key);
  const std::string hex = hex_of(key, false);
  const std::string hex_upper = hex_of(key, true);
  const auto mixed_case = [](std::string text) {
    for (size_t at = 0; at < text.size(); at += 3) text[at] = static_cast<char>(std::toupper(text[at]));
    return text;
  };
  std::string hex_spaced;
  for (size_t at = 0; at < hex.size(); at += 2) hex_spaced += (at == 0 ? "" : " ") + hex.substr(at, 2);
  const std::string percent = percent_of(key, false);
  const std::string percent_upper = percent_of(key, true);
  const struct {
    std::string text;
    std::string scrubbed;
  } cases[] = {
      {"key " + key + ".", "key [REDACTED]."},
      {"tail " + key.substr(key.size() - 12) + " and " + key.substr(key.size() - 11),
       "tail [REDACTED] and " + key.substr(key.size() - 11)},
      {"two " + key + key, "two [REDACTED][REDACTED]"},
      {"s k - l i v e - 0 1 2 3 4 5 6 7 8 9 a b c d e f X Y Z !", "[REDACTED] !"},
      {"it: 0_1_2_3_4_5_6_7_8_9_a_b.", "it: [REDACTED]."},
      {"it: 0_1_2_3_4_5_6_7_8_9_a.", "it: 0_1_2_3_4_5_6_7_8_9_a."},
      {"b64 " + b64 + " end", "b64 [REDACTED] end"},
      {"url " + base64_of("x:" + key).substr(4, 16), "url [REDACTED]"},
      {"caf\xc3\xa9 " + key + "\xc3\xa9", "caf\xc3\xa9 [REDACTED]\xc3\xa9"},
      {"nothing of it: sk-live-01 and 0123456789", "nothing of it: sk-live-01 and 0123456789"},
      // Hexadecimal, whole and as a run of twelve digits from an odd place;
      // the case of the digits does not matter, nor what stands between them.
      {"hex " + hex + ".", "hex [REDACTED]."},
      {"HEX " + hex_upper + ".", "HEX [REDACTED]."},
      {"mixed " + mixed_case(hex) + ".", "mixed [REDACTED]."},
      {"run " + hex.substr(7, 12) + " left " + hex.substr(7, 11), "run [REDACTED] left " + hex.substr(7, 11)},
      {"RUN " + hex_upper.substr(20, 12) + ".", "RUN [REDACTED]."},
      {"bytes " + hex_spaced + "!", "bytes [REDACTED]!"},
      // Percent-encoded, whole and as a run of twelve characters, with lower
      // and upper case digits, and with only some characters escaped.
      {"url " + percent + "&", "url [REDACTED]&"},
      {"URL " + percent_upper + "&", "URL [REDACTED]&"},
      {"run " + percent.substr(5, 12) + "&", "run [REDACTED]&"},
      {"RUN " + percent_upper.substr(1, 12) + "&", "RUN [REDACTED]&"},
      {"q=sk%2Dlive%2d0123456789abcdefXYZ&", "q=[REDACTED]&"},
      {"q=sk-live-%30%31%32%33456789&", "q=[REDACTED]&"},
      {"short %73%6b%2d%6 and 736b2d6c697", "short %73%6b%2d%6 and 736b2d6c697"},
  };
  for (const auto& c : cases) EXPECT_EQ(error::scrub_secret(c.text, key), c.scrubbed) << c.text;
}

TEST(ProviderKeys, ScrubbingKeepsTheErrorsKindAndEveryOtherByte) {
  const auto failure = InferenceError::provider_failure(error::ProviderErrorKind::auth_failed,
                                                        "OpenAI: key k3y and k3yk3y (HTTP 401)");
  const auto scrubbed = error::scrub_secret(failure, "k3y");
  EXPECT_EQ(scrubbed.message(), "OpenAI: key [REDACTED] and [REDACTED][REDACTED] (HTTP 401)");
  EXPECT_EQ(scrubbed.code(), "inference.provider_auth_failed");
  EXPECT_EQ(error::scrub_secret(failure, ""), failure);
  EXPECT_EQ(error::scrub_secret("caf\xc3\xa9 k", "k"), "caf\xc3\xa9 [REDACTED]");
}

}  // namespace
}  // namespace morvex::inference::provider
