#pragma once
// The API server's settings. `serve` starts from these defaults and sets the bind address, the
// secrets and the documentation switch; nothing changes them once the server runs.

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::api {

// Used by `serve` and `token create` when no secret is given, so tokens made with it work
// against a server that runs with it.
inline constexpr std::string_view kDefaultJwtSecret = "REPLACE_WITH_A_REAL_KEY";
// The credential pair of the token route when ORVANE_API_KEY / ORVANE_API_SECRET are unset.
inline constexpr std::string_view kDefaultApiKey = "dev";
inline constexpr std::string_view kDefaultApiSecret = "dev-secret";

struct RateLimitConfig {
  std::uint32_t requests_per_second = 100;  // 0 is read as 100
  std::uint32_t burst = 50;                 // 0 is read as 50
  bool enabled = true;
};

struct ApiConfig {
  boost::asio::ip::tcp::endpoint bind{boost::asio::ip::address_v4::any(), 8080};
  std::string jwt_secret{kDefaultJwtSecret};
  std::string api_key{kDefaultApiKey};
  std::string api_secret{kDefaultApiSecret};
  bool swagger_enabled = true;
  // Empty means any origin. Must not hold "*", and credentials stay off: the CORS layer allows
  // any method and header, which browsers refuse together with credentials.
  std::vector<std::string> cors_origins;
  std::uint64_t cors_max_age_secs = 3600;
  bool cors_allow_credentials = false;
  RateLimitConfig rate_limit;
};

// "192.0.2.1:8080" or "[::1]:8080"; host names are not resolved. Throws std::invalid_argument.
boost::asio::ip::tcp::endpoint parse_socket_address(std::string_view text);

}  // namespace orvane::api
