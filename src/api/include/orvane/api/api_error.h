#pragma once
// The one error type of the HTTP API. Handlers, the bearer-token check and the rate limit throw
// it; at the edge of a request it becomes the JSON error reply {"error":code,"message":text}.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane::api {

class ApiError : public std::runtime_error {
 public:
  // The order is the index into the status and code tables.
  enum class Kind : std::uint8_t {
    Unauthorized,
    Forbidden,
    NotFound,
    BadRequest,
    Conflict,
    RateLimited,
    Internal,
    ServiceUnavailable,
    Validation,
  };

  // what(): the kind's fixed prefix, then the message unchanged; RateLimited ignores the
  // message and reads "Rate limited".
  ApiError(Kind kind, std::string message);
  static ApiError rate_limited() { return ApiError(Kind::RateLimited, {}); }

  // what() in full: what() itself ends at a NUL byte, which outside text may hold.
  const std::string& text() const noexcept { return text_; }
  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  std::uint16_t status() const noexcept;
  std::string_view code() const noexcept;
  // Compact JSON, "error" before "message" (the whole text, escaped).
  std::string body() const;

 private:
  std::string text_;
  Kind kind_;
  std::string message_;
};

}  // namespace orvane::api
