#pragma once
// The error of the overlay component. what() is the fixed text of the kind followed by the
// detail; key-generation failures are meant to be shown as they are, inside a caller's sentence.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvane::overlay {

class OverlayError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t {
    Io,                // "": the operating system's text (wg could not be started, a pipe failed)
    PrivateKeyFailed,  // "Failed to generate WireGuard private key: " + wg's standard error
    EmptyPrivateKey,   // "wg genkey produced empty output"
    PublicKeyFailed,   // "Failed to generate WireGuard public key: " + wg's standard error
    EmptyPublicKey,    // "wg pubkey produced empty output"
    TimedOut,          // "Timed out running " + the command
    Network,           // "Network error: " + the message of run_overlay_command
  };

  OverlayError(Kind kind, const std::string& detail);
  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace orvane::overlay
