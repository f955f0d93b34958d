#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/hex.h"
#include "fixtures/result_matchers.h"

namespace morvex::core {
namespace {

std::string digest_text(const Sha256Digest& digest) { return hex_bytes(digest); }

TEST(Sha256Test, OneShotMatchesTheStandardVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    ASSERT_OK_AND_ASSIGN(const Sha256Digest digest, sha256(c.input));
    EXPECT_EQ(digest_text(digest), c.digest) << c.input;
  }
}

TEST(Sha256Test, IncrementalEqualsOneShotWhateverTheSplit) {
  std::string text(1000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  ASSERT_OK_AND_ASSIGN(const Sha256Digest whole, sha256(text));
  for (size_t split : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{999}, size_t{1000}}) {
    ASSERT_OK_AND_ASSIGN(Sha256Hasher hasher, Sha256Hasher::create());
    ASSERT_OK(hasher.update(std::string_view(text).substr(0, split)));
    ASSERT_OK(hasher.update(std::string_view(text).substr(split)));
    ASSERT_OK_AND_ASSIGN(const Sha256Digest parts, hasher.finish());
    EXPECT_EQ(parts, whole) << split;
  }
}

TEST(Sha256Test, ASpentHasherReportsAnErrorInsteadOfDigestingAgain) {
  ASSERT_OK_AND_ASSIGN(Sha256Hasher hasher, Sha256Hasher::create());
  ASSERT_OK(hasher.update("abc"));
  ASSERT_OK(hasher.finish());
  auto again = hasher.finish();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), "sha-256 used after finish");
  auto update = hasher.update("x");
  ASSERT_FALSE(update.has_value());
  EXPECT_EQ(update.error(), Sha256Error("used after finish"));
}

// A thread's hashes share one context between them: whatever the hash before
// left in it (abandoned half way, still open beside this one, failed), the
// next digest is the standard one.
TEST(Sha256Test, AReusedContextStartsEachHashAfresh) {
  const std::string abc_digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  {
    ASSERT_OK_AND_ASSIGN(Sha256Hasher abandoned, Sha256Hasher::create());
    ASSERT_OK(abandoned.update("some bytes never finished"));
  }
  ASSERT_OK_AND_ASSIGN(Sha256Digest after_abandoned, sha256("abc"));
  EXPECT_EQ(digest_text(after_abandoned), abc_digest);

  ASSERT_OK_AND_ASSIGN(Sha256Hasher outer, Sha256Hasher::create());
  ASSERT_OK(outer.update("ab"));
  ASSERT_OK_AND_ASSIGN(Sha256Digest inner, sha256("abc"));  // while `outer` holds a context
  ASSERT_OK(outer.update("c"));
  ASSERT_OK_AND_ASSIGN(Sha256Digest outer_digest, outer.finish());
  EXPECT_EQ(digest_text(inner), abc_digest);
  EXPECT_EQ(digest_text(outer_digest), abc_digest);

  Sha256Hasher moved = [] {
    auto hasher = Sha256Hasher::create();
    EXPECT_TRUE(hasher.has_value());
    EXPECT_TRUE(hasher->update("a").has_value());
    return std::move(*hasher);
  }();
  ASSERT_OK(moved.update("bc"));
  ASSERT_OK_AND_ASSIGN(Sha256Digest moved_digest, moved.finish());
  EXPECT_EQ(digest_text(moved_digest), abc_digest);
}

// A hasher holds its digest state itself: a move carries the state over
// (into a new hasher, or over one midway through another text) and leaves
// the source spent, and the overwritten text leaves nothing behind.
TEST(Sha256Test, AMovedHasherCarriesItsStateAndSpendsTheSource) {
  const std::string abc_digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // More than a block before the move, so the state holds a processed block
  // and buffered bytes, not only a buffer.
  const std::string long_text(100, 'q');
  ASSERT_OK_AND_ASSIGN(const Sha256Digest long_digest, sha256(long_text + "tail"));
  struct Case {
    const char* name;
    bool assign;      // over an existing hasher, else a new one
    std::string before;  // updated before the move
    std::string after;   // updated after it, into the target
    std::string expected;
  };
  const Case cases[] = {
      {"constructed", false, "ab", "c", abc_digest},
      {"assigned", true, "ab", "c", abc_digest},
      {"constructed past a block", false, long_text, "tail", digest_text(long_digest)},
      {"assigned past a block", true, long_text, "tail", digest_text(long_digest)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_OK_AND_ASSIGN(Sha256Hasher source, Sha256Hasher::create());
    ASSERT_OK(source.update(c.before));
    ASSERT_OK_AND_ASSIGN(Sha256Hasher target, Sha256Hasher::create());
    ASSERT_OK(target.update(std::string(70, 'z')));  // state the assignment must replace
    if (c.assign) {
      target = std::move(source);
    } else {
      Sha256Hasher constructed(std::move(source));
      target = std::move(constructed);
    }
    ASSERT_OK(target.update(c.after));
    ASSERT_OK_AND_ASSIGN(const Sha256Digest digest, target.finish());
    EXPECT_EQ(digest_text(digest), c.expected);
    auto spent = source.finish();  // NOLINT(bugprone-use-after-move): a moved-from hasher is spent
    ASSERT_FALSE(spent.has_value());
    EXPECT_EQ(spent.error(), Sha256Error("used after finish"));
  }
}

// Threads each keep their own context; a hasher made on one thread and
// finished on another gives the same digest.
TEST(Sha256Test, HashesOnSeveralThreadsGiveTheStandardDigests) {
  const std::string empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  ASSERT_OK_AND_ASSIGN(Sha256Hasher handed_over, Sha256Hasher::create());
  std::vector<std::string> digests(5);  // the last is the handed-over hasher's
  std::vector<std::thread> threads;
  for (size_t t = 0; t + 1 < digests.size(); ++t) {
    threads.emplace_back([&digests, t] {
      for (int round = 0; round < 200; ++round) {
        auto digest = sha256(std::string_view());
        digests[t] = digest ? digest_text(*digest) : digest.error().to_string();
        if (!digest) return;
      }
    });
  }
  std::thread finisher([&handed_over, &digests] {
    auto digest = handed_over.finish();
    digests.back() = digest ? digest_text(*digest) : digest.error().to_string();
  });
  finisher.join();
  for (auto& thread : threads) thread.join();
  for (const std::string& digest : digests) EXPECT_EQ(digest, empty_digest);
}

}  // namespace
}  // namespace morvex::core
