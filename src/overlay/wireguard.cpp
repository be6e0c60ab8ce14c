/*
 * Produces a WireGuard key pair by running wg twice, and builds an interface's settings.
 * generate_wireguard_keypair calls run_wg for genkey and trims its output. It then feeds that
 * private key through a pre-filled pipe to run_wg for pubkey. run_wg turns start failures into Io
 * and timeouts into TimedOut, and the caller checks the exit status and looks for empty output.
 */
#include "orvane/overlay/wireguard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "orvane/core/child_process.h"
#include "orvane/core/os_error.h"
#include "orvane/core/unique_fd.h"
#include "orvane/core/utf8.h"
#include "orvane/overlay/overlay_error.h"

namespace orvane::overlay {
namespace {

using Kind = OverlayError::Kind;

[[noreturn]] void fail_io(int error_number) { throw OverlayError(Kind::Io, core::os_error_text(error_number)); }

// A pipe whose read end already holds all of `text` and sees its end: the key is 44 bytes, far
// below what a pipe holds, so writing it before the reader starts never blocks.
core::UniqueFd input_holding(const std::string& text) {
  int fds[2];
  // Close-on-exec keeps both ends from leaking into child processes started elsewhere.
  if (::pipe2(fds, O_CLOEXEC) != 0) fail_io(errno);
  core::UniqueFd read_end(fds[0]);
  const core::UniqueFd write_end(fds[1]);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(write_end.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_io(errno);
    if (n == 0) fail_io(EIO);  // the pipe took nothing
    written += static_cast<std::size_t>(n);
  }
  // The write end closes on return, so the reader sees end of file after the text.
  return read_end;
}

// `subcommand` is a literal: a pointer is all the frame needs to keep.
boost::asio::awaitable<core::ProcessResult> run_wg(const char* subcommand, int stdin_fd) {
  std::vector<std::string> argv{"wg", subcommand};
  core::ProcessOptions options;
  options.stdin_fd = stdin_fd;
  options.timeout = kWgTimeout;
  core::ProcessResult result;
  try {
    result = co_await core::run_process(std::move(argv), options);
  } catch (const std::system_error& e) {
    throw OverlayError(Kind::Io, core::os_error_text(e.code()));
  }
  // With the kind's prefix, the message reads "Timed out running wg genkey" or "Timed out running
  // wg pubkey".
  if (result.timed_out) throw OverlayError(Kind::TimedOut, "wg " + std::string(subcommand));
  co_return result;
}

// Timeouts never reach this check, because run_wg has already thrown for them.
bool succeeded(const core::ProcessResult& result) { return result.exit_code == 0 && !result.signal; }

}  // namespace

boost::asio::awaitable<WireGuardKeyPair> generate_wireguard_keypair() {
  const core::ProcessResult genkey = co_await run_wg("genkey", -1);
  if (!succeeded(genkey)) throw OverlayError(Kind::PrivateKeyFailed, core::lossy_utf8(genkey.stderr_text));
  WireGuardKeyPair pair;
  // Trimming removes white space such as a trailing newline, so the key can be piped and stored as
  // it is.
  pair.private_key = std::string(core::trim_white_space(core::lossy_utf8(genkey.stdout_text)));
  if (pair.private_key.empty()) throw OverlayError(Kind::EmptyPrivateKey, "");

  // The pipe must stay open until pubkey has run, and input lives until the end of the coroutine.
  const core::UniqueFd input = input_holding(pair.private_key);
  const core::ProcessResult pubkey = co_await run_wg("pubkey", input.get());
  if (!succeeded(pubkey)) throw OverlayError(Kind::PublicKeyFailed, core::lossy_utf8(pubkey.stderr_text));
  pair.public_key = std::string(core::trim_white_space(core::lossy_utf8(pubkey.stdout_text)));
  if (pair.public_key.empty()) throw OverlayError(Kind::EmptyPublicKey, "");
  co_return pair;
}

WireGuardConfig::WireGuardConfig(std::string private_key_text, std::string public_key_text,
                                 boost::asio::ip::address_v4 ip, std::uint8_t prefix_len, std::uint16_t listen_port)
    : private_key(std::move(private_key_text)),
      public_key(std::move(public_key_text)),
      address(ip.to_string() + "/" + std::to_string(unsigned{prefix_len})),
      listen_addr(boost::asio::ip::address_v4::any(), listen_port) {}

}  // namespace orvane::overlay
