#pragma once
// The two tokens users copy between hosts, each compact JSON in base64url without padding: the
// cluster join token that `node init` prints and `node join` reads, and the deployment join
// token that `node generate-join-token` prints and `join` reads. Readers take the URL-safe
// alphabet without padding, or else the standard one with it.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::cli {

// What a leader hands to joining hosts. The secret is never kept by the leader.
struct ClusterJoinToken {
  std::string api_endpoint;   // "host:port", or a URL with its scheme
  std::string raft_endpoint;  // "host:port"
  std::string leader_wg_pubkey;
  std::string overlay_cidr;
  std::string auth_secret;  // 32 random bytes in base64url
  std::string created_at;   // RFC 3339
  bool operator==(const ClusterJoinToken&) const = default;
};

// 32 bytes from the operating system's random source, base64url without padding (43
// characters). Throws std::runtime_error when the source fails.
std::string new_join_secret();

// Throws what the JSON writer throws for text that is not UTF-8.
std::string encode_cluster_join_token(const ClusterJoinToken& token);
// Throws CommandError "Invalid join token" over "Invalid join token: not valid base64" (over the
// decoder's error) or "Invalid join token: not valid JSON" (over the reader's).
ClusterJoinToken decode_cluster_join_token(std::string_view text);

// The deployment join token: members api_endpoint, deployment, key and service (null when
// absent), in that order. Throws what the JSON writer throws for text that is not UTF-8.
std::string encode_join_token(const std::string& api_endpoint, const std::string& deployment, const std::string& key,
                              const std::optional<std::string>& service);

// The bytes of a token text. Throws CommandError "Invalid join token: not valid base64" over the
// error of the standard-alphabet decoding.
std::string decode_token_text(std::string_view text);

}  // namespace orvane::cli
