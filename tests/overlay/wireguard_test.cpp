/*
 * Tests generate_wireguard_keypair and the WireGuardConfig constructor. Key generation runs wg
 * genkey and then feeds the private key to wg pubkey on standard input. The WireGuardKeys fixture
 * can replace wg with a shell script placed first on PATH. The script's genkey and pubkey branches
 * run lines that each test supplies, and it saves what pubkey received, so trimming, UTF-8
 * replacement and every failure kind can be driven. One test uses the real wg and checks that the
 * pair it produces is genuine.
 */
#include "orvane/overlay/wireguard.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "orvane/core/async_runtime.h"
#include "orvane/core/base64.h"
#include "orvane/core/child_process.h"
#include "orvane/overlay/overlay_error.h"

namespace orvane::overlay {
namespace {

namespace fs = std::filesystem;

// PATH for the duration of a test, restored after it.
class PathOverride {
 public:
  // The old PATH is saved so that the destructor can restore it exactly, including unsetting PATH
  // when it was absent before; the overwrite flag 1 replaces any current value.
  explicit PathOverride(const std::string& path) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  // An empty optional means PATH was unset, which is different from PATH set to an empty string.
  std::optional<std::string> old_;
};

class WireGuardKeys : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir_); }

  // A `wg` of the test's own, first on PATH: genkey and pubkey run the given shell lines;
  // pubkey's standard input is kept in the file "seen".
  void fake_wg(const std::string& genkey, const std::string& pubkey) {
    fs::create_directories(dir_);
    const fs::path script = dir_ / "wg";
    // The pubkey branch first copies all of its standard input into "seen" and then runs the
    // test's line, so that line's output is what generation reads as the public key.
    std::ofstream(script) << "#!/bin/sh\ncase \"$1\" in\ngenkey) " << genkey << ";;\npubkey) cat > '"
                          << (dir_ / "seen").string() << "'; " << pubkey << ";;\nesac\n";
    fs::permissions(script, fs::perms::owner_all);
    // emplace destroys any earlier override before building the new one, so PATH is restored
    // first. Calling fake_wg once per loop case therefore never nests overrides, and the trailing
    // system directories keep sh, cat and printf reachable.
    path_.emplace(dir_.string() + ":/usr/bin:/bin");
  }
  std::string seen() const {
    std::ifstream file(dir_ / "seen");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // Blocks until the asynchronous generation finishes; an OverlayError it raises reaches the
  // caller, as the failure tests rely on.
  WireGuardKeyPair generate() { return runtime_.block_on(generate_wireguard_keypair()); }

  const fs::path dir_ = fs::temp_directory_path() / ("orvane-wg-" + std::to_string(::getpid()));
  std::optional<PathOverride> path_;
  core::AsyncRuntime runtime_{2};
};

TEST_F(WireGuardKeys, RealWgMakesAPairWhosePublicKeyWgDerivesFromThePrivateOne) {
  const WireGuardKeyPair pair = generate();
  // A WireGuard key is 32 bytes, so each key text must decode to exactly that length.
  EXPECT_EQ(core::base64_decode_padded(pair.private_key).size(), 32u);
  EXPECT_EQ(core::base64_decode_padded(pair.public_key).size(), 32u);
  // The private key is passed as a positional argument and printed without a newline, then piped
  // to the real wg pubkey to derive the public key again independently.
  std::vector<std::string> argv{"sh", "-c", "printf %s \"$1\" | wg pubkey", "sh", pair.private_key};
  const core::ProcessResult again = runtime_.block_on(core::run_process(argv));
  // The real wg ends its output with a newline, and generation trims it from the stored public
  // key.
  EXPECT_EQ(again.stdout_text, pair.public_key + "\n");
  // A second call produces a different private key, so no fixed value is being returned.
  EXPECT_NE(generate().private_key, pair.private_key);
}

TEST_F(WireGuardKeys, KeysAreTrimmedAndThePrivateKeyReachesPubkeyAloneOnItsInput) {
  // genkey surrounds KEY with spaces and a CRLF, while pubkey puts a multi-byte sequence before
  // PUB and a tab after it; all of it must be trimmed.
  fake_wg(R"(printf '  KEY\r\n')", R"(printf '\342\200\250PUB\t\n')");
  const WireGuardKeyPair pair = generate();
  EXPECT_EQ(pair.private_key, "KEY");
  EXPECT_EQ(pair.public_key, "PUB");
  // pubkey received the trimmed private key, with no newline or other bytes added.
  EXPECT_EQ(seen(), "KEY");
}

TEST_F(WireGuardKeys, OutputThatIsNotUtf8IsReplacedNotRefused) {
  fake_wg(R"(printf 'K\377\n')", R"(printf '\376P')");
  const WireGuardKeyPair pair = generate();
  // Each invalid byte becomes the three-byte UTF-8 replacement character; the newline after it is
  // still trimmed.
  EXPECT_EQ(pair.private_key, "K\xef\xbf\xbd");
  EXPECT_EQ(pair.public_key, "\xef\xbf\xbdP");
}

// The cases show the rules. A non-zero exit fails even when genkey also printed a key. Standard
// error follows the fixed prefix untrimmed. A kill with no output leaves the text ending in the
// prefix's colon and space. Output counts as empty when nothing is left after trimming, as the
// space-and-newline case shows.
TEST_F(WireGuardKeys, FailuresCarryTheirFixedTextAndWgsErrorOutputUntrimmed) {
  const struct {
    const char* genkey;
    const char* pubkey;
    OverlayError::Kind kind;
    const char* what;
  } cases[] = {
      {R"(printf 'no entropy\n' >&2; printf 'KEY\n'; exit 1)", "echo PUB", OverlayError::Kind::PrivateKeyFailed,
       "Failed to generate WireGuard private key: no entropy\n"},
      {"kill -9 $$", "echo PUB", OverlayError::Kind::PrivateKeyFailed, "Failed to generate WireGuard private key: "},
      {"echo", "echo PUB", OverlayError::Kind::EmptyPrivateKey, "wg genkey produced empty output"},
      {"echo KEY", R"(printf '\377bad' >&2; exit 2)", OverlayError::Kind::PublicKeyFailed,
       "Failed to generate WireGuard public key: \xef\xbf\xbd"
       "bad"},
      {"echo KEY", R"(printf ' \n')", OverlayError::Kind::EmptyPublicKey, "wg pubkey produced empty output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.genkey + std::string(" / ") + c.pubkey);
    // Each case rewrites the script and resets PATH before generating, so no case inherits the
    // previous one's wg.
    fake_wg(c.genkey, c.pubkey);
    try {
      generate();
      ADD_FAILURE() << "no failure";
    } catch (const OverlayError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_STREQ(e.what(), c.what);
    }
  }
}

TEST_F(WireGuardKeys, WithoutWgTheFailureIsTheOperatingSystemsTextAlone) {
  // The fixture's directory has not been created here, so no wg can be found. That start failure
  // is Io-kind with the bare system text, unlike the Network-wrapped overlay errors.
  PathOverride path(dir_.string());  // no such directory
  try {
    generate();
    ADD_FAILURE() << "no failure";
  } catch (const OverlayError& e) {
    EXPECT_EQ(e.kind(), OverlayError::Kind::Io);
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }
}

TEST(WireGuardConfig, WritesTheAddressWithItsPrefixAndListensOnEveryAddress) {
  const struct {
    const char* ip;
    std::uint8_t prefix;
    const char* address;
  } cases[] = {{"10.200.0.1", 16, "10.200.0.1/16"},
               {"10.200.1.0", 16, "10.200.1.0/16"},
               {"192.168.7.9", 200, "192.168.7.9/200"},
               {"0.0.0.0", 0, "0.0.0.0/0"}};
  for (const auto& c : cases) {
    const WireGuardConfig config("priv", "pub", boost::asio::ip::make_address_v4(c.ip), c.prefix, 51820);
    EXPECT_EQ(config.address, c.address);
    EXPECT_EQ(config.listen_addr.address().to_string(), "0.0.0.0");
    EXPECT_EQ(config.listen_addr.port(), 51820);
    EXPECT_EQ(config.private_key, "priv");
    EXPECT_EQ(config.public_key, "pub");
  }
  // Empty keys and a zero port are accepted and stored unchanged.
  const WireGuardConfig empty("", "", boost::asio::ip::address_v4::loopback(), 8, 0);
  EXPECT_EQ(empty.private_key, "");
  EXPECT_EQ(empty.public_key, "");
}

}  // namespace
}  // namespace orvane::overlay
