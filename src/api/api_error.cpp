/*
 * Maps each ApiError kind, through a table in enum order, to an HTTP status, a machine-readable
 * code and a message prefix. The displayed text is the prefix plus the message, except that a
 * rate-limit error keeps only its prefix. body() renders the code and that text as a JSON object.
 */
#include "orvane/api/api_error.h"

#include <nlohmann/json.hpp>

namespace orvane::api {
namespace {

struct KindInfo {
  std::uint16_t status;
  std::string_view code;
  std::string_view prefix;
};

// Indexed by ApiError::Kind; the statuses are deliberately not in numeric order.
constexpr KindInfo kKinds[] = {
    {401, "unauthorized", "Unauthorized: "},
    {403, "forbidden", "Forbidden: "},
    {404, "not_found", "Not found: "},
    {400, "bad_request", "Bad request: "},
    {409, "conflict", "Conflict: "},
    {429, "rate_limited", "Rate limited"},
    {500, "internal_error", "Internal error: "},
    {503, "service_unavailable", "Service unavailable: "},
    {422, "validation_error", "Validation error: "},
};

// The enum value is used directly as an index into kKinds, whose rows follow the declaration order
// of the enum.
const KindInfo& info(ApiError::Kind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

std::string display(ApiError::Kind kind, const std::string& message) {
  if (kind == ApiError::Kind::RateLimited) return std::string(info(kind).prefix);
  return std::string(info(kind).prefix) + message;
}

}  // namespace

// With RateLimited, a message such as "too many" gives the text "Rate limited", and message_ stays
// empty.
ApiError::ApiError(Kind kind, std::string message)
    : std::runtime_error(display(kind, message)),
      text_(display(kind, message)),
      kind_(kind),
      message_(kind == Kind::RateLimited ? std::string() : std::move(message)) {}

std::uint16_t ApiError::status() const noexcept { return info(kind_).status; }

std::string_view ApiError::code() const noexcept { return info(kind_).code; }

std::string ApiError::body() const {
  // ordered_json keeps "error" before "message" in the output.
  const nlohmann::ordered_json object = {{"error", code()}, {"message", text_}};
  // Messages may carry request text; bytes that are not UTF-8 must not break the reply.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvane::api
