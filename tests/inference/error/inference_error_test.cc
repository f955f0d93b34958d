#include "inference/error/inference_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json_writer.h"
#include "inference/error/redact_secrets.h"

namespace morvex::inference::error {
namespace inference_error_test {

struct CodeCase {
  InferenceError error;
  std::string_view code;
};

TEST(InferenceErrorCode, FreeTextVariantsFollowTheirRulesInOrder) {
  const std::vector<CodeCase> cases = {
      {InferenceError::io("cannot read /m/x.gguf: denied"), "inference.io_failure"},
      {InferenceError::io(""), "inference.io_failure"},
      {InferenceError::invalid_model_spec("anything at all"), "inference.invalid_request"},
      {InferenceError::provider("OpenAI: bad request (HTTP 400)"), "inference.invalid_request"},
      {InferenceError::provider("OpenAI API key is empty"), "inference.missing_api_key"},
      {InferenceError::provider("API_KEY empty"), "inference.missing_api_key"},
      {InferenceError::provider("Unauthorized"), "inference.provider_auth_failed"},
      {InferenceError::provider("invalid API key given"), "inference.provider_auth_failed"},
      {InferenceError::provider("HTTP 403"), "inference.provider_auth_failed"},
      {InferenceError::provider("Rate Limit reached"), "inference.provider_rate_limited"},
      {InferenceError::provider("request timed out"), "inference.provider_timeout"},
      {InferenceError::provider("Timeout"), "inference.provider_timeout"},
      {InferenceError::provider("HTTP 503"), "inference.provider_unavailable"},
      {InferenceError::provider("model returned empty choices"), "inference.provider_malformed_response"},
      {InferenceError::provider("invalid JSON in body"), "inference.provider_malformed_response"},
      {InferenceError::provider("temperature unsupported"), "inference.unsupported_parameter"},
      {InferenceError::provider("connection reset"), "inference.provider_unavailable"},
      {InferenceError::provider(""), "inference.provider_unavailable"},
      // The order of the tests decides.
      {InferenceError::provider("HTTP 400: api key not set"), "inference.invalid_request"},
      {InferenceError::provider("401 and rate limit"), "inference.provider_auth_failed"},
      {InferenceError::provider("prompt of 1500 tokens is missing"), "inference.provider_unavailable"},
      {InferenceError::provider("key not set"), "inference.provider_unavailable"},
      {InferenceError::not_supported("cloud embedding not supported for provider: anthropic"),
       "inference.unsupported_provider"},
      {InferenceError::not_supported("the mirostat knob"), "inference.unsupported_parameter"},
      {InferenceError::not_supported("download is not built"), "inference.download_disabled"},
      {InferenceError::not_supported("tokenize"), "inference.unsupported_operation"},
      {InferenceError::not_supported(""), "inference.unsupported_operation"},
      {InferenceError::registry("SHA-256 mismatch"), "inference.download_verification_failed"},
      {InferenceError::registry("no network access"), "inference.download_disabled"},
      {InferenceError::registry("download interrupted"), "inference.download_failed"},
      {InferenceError::registry("index unreadable"), "inference.registry_corrupt"},
      {InferenceError::registry(""), "inference.registry_corrupt"},
      {InferenceError::llama_cpp("failed to LOAD model"), "inference.model_load_failed"},
      {InferenceError::llama_cpp("no such file"), "inference.model_load_failed"},
      {InferenceError::llama_cpp("decode failed"), "inference.local_runtime_failed"},
      {InferenceError::llama_cpp(""), "inference.local_runtime_failed"},
  };
  for (const CodeCase& c : cases) EXPECT_EQ(c.error.code(), c.code) << c.error.message();
}

TEST(InferenceErrorCode, ClassifiedVariantsTakeTheirKindsCodeWhateverTheMessage) {
  const std::vector<std::string_view> registry_codes = {
      "inference.unknown_model",   "inference.missing_model",
      "inference.download_disabled", "inference.download_failed",
      "inference.download_verification_failed", "inference.registry_corrupt"};
  for (size_t i = 0; i < registry_codes.size(); ++i)
    EXPECT_EQ(InferenceError::registry_failure(static_cast<RegistryErrorKind>(i), "HTTP 400 timeout").code(),
              registry_codes[i]);
  const std::vector<std::string_view> provider_codes = {
      "inference.missing_api_key",       "inference.provider_auth_failed",     "inference.invalid_request",
      "inference.provider_rate_limited", "inference.provider_quota_exhausted", "inference.provider_model_not_found",
      "inference.provider_timeout",      "inference.provider_unavailable",     "inference.provider_malformed_response"};
  for (size_t i = 0; i < provider_codes.size(); ++i)
    EXPECT_EQ(InferenceError::provider_failure(static_cast<ProviderErrorKind>(i), "rate limit 401").code(),
              provider_codes[i]);
  EXPECT_EQ(InferenceError::unsupported(UnsupportedKind::unsupported_operation, "provider").code(),
            "inference.unsupported_operation");
  EXPECT_EQ(InferenceError::unsupported(UnsupportedKind::unsupported_provider, "x").code(),
            "inference.unsupported_provider");
}

TEST(InferenceErrorDisplay, PrefixPerVariantAndSecretsRemoved) {
  struct DisplayCase {
    InferenceError error;
    std::string text;
  };
  const std::vector<DisplayCase> cases = {
      {InferenceError::llama_cpp("boom"), "llama.cpp: boom"},
      {InferenceError::provider("sk-abc123"), "provider error: [REDACTED]"},
      {InferenceError::registry("bad"), "registry error: bad"},
      {InferenceError::io("cannot read x"), "IO error: cannot read x"},
      {InferenceError::not_supported("tokenize"), "not supported: tokenize"},
      {InferenceError::invalid_model_spec("empty"), "invalid model spec: empty"},
      {InferenceError::registry_failure(RegistryErrorKind::unknown_model, "no `x`"), "registry error: no `x`"},
      {InferenceError::provider_failure(ProviderErrorKind::auth_failed, "key AIzaSyXYZ refused"),
       "provider error: key [REDACTED] refused"},
      {InferenceError::unsupported(UnsupportedKind::unsupported_operation, "rank"), "not supported: rank"},
  };
  for (const DisplayCase& c : cases) {
    EXPECT_EQ(to_string(c.error), c.text);
    EXPECT_EQ(c.error.public_message(), c.text);
  }
}

TEST(InferenceErrorDetails, ClassifiedFailuresCarryTheirDetailsAndFreeTextNone) {
  registry::AvailabilityDetails details;
  details.model = "gpt-4o";
  details.provider = settings::ProviderKind::openai;
  details.availability = registry::AvailabilityKind::key_missing;
  details.key_env_var = "OPENAI_API_KEY";
  details.config_key = "openai.api_key";
  const auto error = InferenceError::provider_failure(ProviderErrorKind::missing_api_key, "no key", details);
  ASSERT_NE(error.details(), nullptr);
  EXPECT_EQ(*error.details(), details);
  EXPECT_EQ(error.provider_kind(), ProviderErrorKind::missing_api_key);
  EXPECT_EQ(error.registry_kind(), std::nullopt);
  EXPECT_EQ(InferenceError::provider("x").details(), nullptr);
  std::string text;
  core::json::JsonWriter writer(text);
  details.serialize(writer);
  EXPECT_EQ(text,
            R"({"model":"gpt-4o","provider":"openai","availability":"key_missing",)"
            R"("key_env_var":"OPENAI_API_KEY","config_key":"openai.api_key"})");
}

TEST(RedactSecrets, ReplacesEachKeyRunAndKeepsEverythingElseByteForByte) {
  struct RedactCase {
    std::string_view in;
    std::string_view out;
  };
  const std::vector<RedactCase> cases = {
      {"", ""},
      {"nothing secret here", "nothing secret here"},
      {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x94\x91 na\xC3\xAFve", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x94\x91 na\xC3\xAFve"},
      {"key sk-proj_AB-12 used", "key [REDACTED] used"},
      {"task-sk-abc", "ta[REDACTED]"},  // "sk-" inside a word: the letters before it stay
      {"SK-ANT-API03-XYZ", "[REDACTED]"},
      {"sk_ant_xyz.rest", "[REDACTED].rest"},
      {"AIZASYabc/def", "[REDACTED]/def"},
      {"sk-one sk-two", "[REDACTED] [REDACTED]"},
      {R"({"key":"sk-abc_def-1"})", R"({"key":"[REDACTED]"})"},
      {"sk-\xC3\xA9t\xC3\xA9", "[REDACTED]\xC3\xA9t\xC3\xA9"},
      {"ends with sk", "ends with sk"},
      {"aiz", "aiz"},
      {"\xF0sk-x", "\xF0[REDACTED]"},  // a broken sequence never hides a key
  };
  for (const RedactCase& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

}  // namespace inference_error_test
}  // namespace morvex::inference::error
