/*
 * Writes the two join tokens as compact ordered JSON in base64url, and reads the cluster one back
 * through spec::read_json with the field table below. Token text decodes as base64url first and as
 * padded standard base64 only if that fails.
 */
#include "join_tokens.h"

#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include <array>
#include <stdexcept>

#include "command_error.h"
#include "orvane/core/base64.h"
#include "orvane/spec/json_reader.h"

namespace orvane::cli {

using spec::field;
using spec::kRequired;

// All six members are required; other keys are ignored, so a token with extra members still reads.
const spec::RecordDescription<ClusterJoinToken>& describe(std::type_identity<ClusterJoinToken>) {
  static constexpr spec::Field<ClusterJoinToken> fields[] = {
      field<&ClusterJoinToken::api_endpoint>("api_endpoint", kRequired),
      field<&ClusterJoinToken::raft_endpoint>("raft_endpoint", kRequired),
      field<&ClusterJoinToken::leader_wg_pubkey>("leader_wg_pubkey", kRequired),
      field<&ClusterJoinToken::overlay_cidr>("overlay_cidr", kRequired),
      field<&ClusterJoinToken::auth_secret>("auth_secret", kRequired),
      field<&ClusterJoinToken::created_at>("created_at", kRequired),
  };
  static constexpr spec::RecordDescription<ClusterJoinToken> description{"struct ClusterJoinToken", fields,
                                                                         spec::OtherKeys::Ignore};
  return description;
}

std::string new_join_secret() {
  std::array<unsigned char, 32> bytes{};
  // RAND_bytes returns 1 only on success; any other result throws, so the zero-filled array is
  // never encoded.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("the random source failed");
  }
  return core::base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string encode_cluster_join_token(const ClusterJoinToken& token) {
  nlohmann::ordered_json json;
  json["api_endpoint"] = token.api_endpoint;
  json["raft_endpoint"] = token.raft_endpoint;
  json["leader_wg_pubkey"] = token.leader_wg_pubkey;
  json["overlay_cidr"] = token.overlay_cidr;
  json["auth_secret"] = token.auth_secret;
  json["created_at"] = token.created_at;
  return core::base64url_encode(json.dump());
}

// A JSON error becomes "Invalid join token: not valid JSON", which the outer catch wraps again
// under "Invalid join token", as it does the base64 error from decode_token_text.
ClusterJoinToken decode_cluster_join_token(std::string_view text) {
  try {
    const std::string json = decode_token_text(text);
    try {
      return spec::read_json<ClusterJoinToken>(json);
    } catch (const spec::ReadError&) {
      fail_with_context("Invalid join token: not valid JSON");
    }
  } catch (const CommandError&) {
    fail_with_context("Invalid join token");
  }
}

std::string encode_join_token(const std::string& api_endpoint, const std::string& deployment, const std::string& key,
                              const std::optional<std::string>& service) {
  nlohmann::ordered_json json;
  json["api_endpoint"] = api_endpoint;
  json["deployment"] = deployment;
  json["key"] = key;
  // The key is always written, as null when no service is named.
  json["service"] = service ? nlohmann::ordered_json(*service) : nlohmann::ordered_json(nullptr);
  return core::base64url_encode(json.dump());
}

std::string decode_token_text(std::string_view text) {
  try {
    // The URL-safe attempt's error is dropped; only the standard decoding's error reaches the
    // message.
    return core::base64url_decode(text);
  } catch (const std::invalid_argument&) {
  }
  try {
    return core::base64_decode_padded(text);
  } catch (const std::invalid_argument&) {
    fail_with_context("Invalid join token: not valid base64");
  }
}

}  // namespace orvane::cli
