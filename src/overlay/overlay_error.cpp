/*
 * Builds each OverlayError's message from a fixed text chosen by its kind followed by the detail,
 * and keeps the kind and the bare detail for callers.
 */
#include "orvane/overlay/overlay_error.h"

#include <string_view>

namespace orvane::overlay {
namespace {

std::string_view prefix(OverlayError::Kind kind) {
  switch (kind) {
    // Io has no prefix, so its message is the operating system's text alone.
    case OverlayError::Kind::Io: return "";
    case OverlayError::Kind::PrivateKeyFailed: return "Failed to generate WireGuard private key: ";
    // The empty-output kinds are whole sentences, and callers pass an empty detail with them.
    case OverlayError::Kind::EmptyPrivateKey: return "wg genkey produced empty output";
    case OverlayError::Kind::PublicKeyFailed: return "Failed to generate WireGuard public key: ";
    case OverlayError::Kind::EmptyPublicKey: return "wg pubkey produced empty output";
    case OverlayError::Kind::TimedOut: return "Timed out running ";
    case OverlayError::Kind::Network: return "Network error: ";
  }
  return "";
}

}  // namespace

OverlayError::OverlayError(Kind kind, const std::string& detail)
    : std::runtime_error(std::string(prefix(kind)) + detail), kind_(kind), detail_(detail) {}

}  // namespace orvane::overlay
