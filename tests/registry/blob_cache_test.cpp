/*
 * Tests the registry's digest helpers and BlobCache, a size-bounded store of blobs keyed by sha256
 * digest. put checks the digest text's form and then compares it with the hash of the given bytes,
 * refusing either problem with a CacheError of its own kind. BlobBuilder assembles a blob from
 * chunks and gives its hash. Once the stored bytes pass twice the limit the cache drops
 * everything, and the cache's total stays exact under concurrent puts and gets.
 */
#include "orvane/registry/blob_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "orvane/registry/digest.h"
#include "orvane/registry/registry_error.h"

namespace orvane::registry {
namespace {

// A blob of size copies of one byte; a different fill or size gives a different digest.
Blob blob(std::size_t size, char fill = 'x') { return Blob(size, std::byte(fill)); }

std::string upper(std::string text) {
  // Index 7 skips the seven characters of "sha256:", so the algorithm name stays lower-case and
  // only the hex digits change case.
  for (std::size_t i = 7; i < text.size(); ++i) text[i] = static_cast<char>(std::toupper(text[i]));
  return text;
}

// Returns the kind of the CacheError the call throws, storing its text when asked. When nothing is
// thrown it records a failure and returns NotFound so the caller's comparison still runs.
CacheError::Kind kind_of(const std::function<void()>& call, std::string* text = nullptr) {
  try {
    call();
  } catch (const CacheError& e) {
    if (text != nullptr) *text = e.what();
    return e.kind();
  }
  ADD_FAILURE() << "no CacheError";
  return CacheError::Kind::NotFound;
}

TEST(Digest, IsTheLowerCaseSha256) {
  // The digest text is "sha256:" followed by 64 lower-case hex digits.
  EXPECT_EQ(sha256_digest(std::string_view()), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_digest(std::string_view("abc")), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ValidateDigest, AcceptsSha256InEitherCase) {
  const std::string digest = sha256_digest(std::string_view("abc"));
  EXPECT_NO_THROW(validate_digest(digest));
  EXPECT_NO_THROW(validate_digest(upper(digest)));
}

TEST(ValidateDigest, RefusesEverythingElseWithItsReason) {
  const struct {
    std::string digest;
    std::string text;
  } cases[] = {
      {"", "invalid digest format: digest must start with sha256:"},
      {"sha512:" + std::string(128, 'a'), "invalid digest format: digest must start with sha256:"},
      {"sha256:", "invalid digest format: sha256 digest must be 64 hex characters"},
      {"sha256:" + std::string(65, 'a'), "invalid digest format: sha256 digest must be 64 hex characters"},
      {"sha256:" + std::string(63, 'a') + "g", "invalid digest format: digest must contain only hex characters"},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(kind_of([&] { validate_digest(c.digest); }, &text), CacheError::Kind::InvalidDigest) << c.digest;
    EXPECT_EQ(text, c.text) << c.digest;
  }
}

TEST(BlobCache, StoresVerifiedBlobs) {
  BlobCache cache(1000);
  const Blob data = blob(10);
  const std::string digest = sha256_digest(data);
  // A miss gives an empty result.
  EXPECT_FALSE(cache.get(digest));
  cache.put(digest, data);
  // The second put of the same digest is not counted again, so the total stays 10, not 20.
  cache.put(digest, data);
  EXPECT_TRUE(cache.contains(digest));
  EXPECT_EQ(cache.total_size(), 10u);
  EXPECT_EQ(*cache.get(digest), data);
}

TEST(BlobCache, TrustsOnlyTheHashOfTheBytesItIsGiven) {
  BlobBuilder builder;
  const Blob whole = blob(10);
  // The chunks are 4 and 6 bytes; the joined blob must equal the whole and hash the same way.
  builder.append(std::span<const std::byte>(whole).first(4));
  builder.append(std::span<const std::byte>(whole).subspan(4));
  const Blob built = std::move(builder).finish();
  EXPECT_EQ(built, whole);
  EXPECT_EQ(built.digest(), sha256_digest(whole));

  BlobCache cache(1000);
  // The built blob carries its own digest, but put still refuses it when that hash differs from
  // the digest text given.
  EXPECT_EQ(kind_of([&] { cache.put(sha256_digest(blob(11)), built); }), CacheError::Kind::Corrupted);
  cache.put(sha256_digest(whole), built);
  EXPECT_EQ(cache.get(sha256_digest(whole))->digest(), sha256_digest(whole));
}

TEST(BlobCache, RefusesBytesThatDoNotMatchTheirDigestText) {
  BlobCache cache(1000);
  const Blob data = blob(10);
  const std::string digest = sha256_digest(data);
  std::string text;
  EXPECT_EQ(kind_of([&] { cache.put(sha256_digest(blob(11)), data); }), CacheError::Kind::Corrupted);
  // The upper-case text passes the form check but differs from the lower-case computed hash, so
  // the match is by exact text. The message gives the text that was given as "expected" and the
  // computed hash as "got".
  EXPECT_EQ(kind_of([&] { cache.put(upper(digest), data); }, &text), CacheError::Kind::Corrupted);
  EXPECT_EQ(text, "cache corrupted: digest mismatch: expected " + upper(digest) + ", got " + digest);
  EXPECT_FALSE(cache.get(upper(digest)));
  // A digest text with no hex digits fails the form check and is reported as InvalidDigest, not
  // Corrupted.
  EXPECT_EQ(kind_of([&] { cache.put("sha256:", data); }), CacheError::Kind::InvalidDigest);
  // None of the refused puts left anything stored.
  EXPECT_EQ(cache.total_size(), 0u);
}

TEST(BlobCache, EmptiesItselfOnlyPastTwiceItsLimit) {
  BlobCache cache(100);
  const Blob first = blob(150, 'a');
  const Blob second = blob(60, 'b');
  // At 150 bytes the blob exceeds the limit of 100 but not 200, so it is kept.
  cache.put(sha256_digest(first), first);
  EXPECT_TRUE(cache.contains(sha256_digest(first)));
  // The total of 210 bytes passes 200, so the cache is cleared, including the blob just added.
  cache.put(sha256_digest(second), second);
  EXPECT_FALSE(cache.contains(sha256_digest(first)));
  EXPECT_FALSE(cache.contains(sha256_digest(second)));

  BlobCache none(0);
  // With limit 0, twice the limit is 0, so any non-empty blob passes it and nothing stays.
  none.put(sha256_digest(first), first);
  EXPECT_EQ(none.total_size(), 0u);
}

TEST(BlobCache, ServesManyThreadsAtOnce) {
  BlobCache cache(BlobCache::kDefaultMaxBytes);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread uses its own fill letter, so no digest repeats across threads and none of the
    // puts is deduplicated.
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 50; ++i) {
        const Blob data = blob(static_cast<std::size_t>(100 + i), static_cast<char>('a' + t));
        const std::string digest = sha256_digest(data);
        cache.put(digest, data);
        EXPECT_EQ(cache.get(digest), data);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Per thread the sizes sum to 50 × 100 + (0 + … + 49) = 6225, and eight threads give 49800. The
  // total is exact only if no clearing happened, which needs 49800 to stay within twice
  // kDefaultMaxBytes.
  EXPECT_EQ(cache.total_size(), 8u * (50 * 100 + 49 * 50 / 2));  // sizes 100 to 149, eight fills
}

}  // namespace
}  // namespace orvane::registry
