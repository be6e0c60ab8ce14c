/*
 * Builds the CORS answer from the configured origins. An empty list allows any origin as "*";
 * otherwise the request's origin header is echoed only when it equals a listed entry. Preflights
 * and ordinary replies share that choice and the same vary value.
 */
#include "cors.h"

#include <algorithm>
#include <stdexcept>

namespace orvane::api {
namespace {

constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

// Tab and any byte from space upward except DEL pass, so bytes above 0x7F are kept.
bool is_header_value(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
  });
}

}  // namespace

CorsPolicy::CorsPolicy(const ApiConfig& config)
    : any_origin_(config.cors_origins.empty()), max_age_(std::to_string(config.cors_max_age_secs)), vary_(kVary) {
  // Credentials are refused whatever the origin list, since methods and headers are always sent as
  // "*".
  if (config.cors_allow_credentials) throw std::logic_error("CORS credentials cannot be combined with wildcard methods and headers");
  for (const std::string& origin : config.cors_origins) {
    if (origin == "*") throw std::logic_error("a CORS origin list must not hold \"*\"; leave it empty for any origin");
    // An entry that could not be sent as a header value can never match: drop it.
    if (is_header_value(origin)) origins_.push_back(origin);
  }
}

std::string CorsPolicy::allowed_origin(const Request& request) const {
  if (any_origin_) return "*";
  const std::string* origin = request.headers.find("origin");
  if (origin == nullptr) return {};
  // The comparison is byte for byte, case included. A missing or unlisted origin gets no
  // allow-origin header at all.
  return std::find(origins_.begin(), origins_.end(), *origin) != origins_.end() ? *origin : std::string();
}

Response CorsPolicy::preflight(const Request& request) const {
  Response response{200, {}, {}};
  if (std::string origin = allowed_origin(request); !origin.empty()) {
    response.headers.add("access-control-allow-origin", std::move(origin));
  }
  response.headers.add("access-control-allow-methods", "*");
  response.headers.add("access-control-allow-headers", "*");
  response.headers.add("access-control-max-age", max_age_);
  response.headers.add("vary", vary_);
  return response;
}

void CorsPolicy::decorate(const Request& request, Response& response) const {
  if (std::string origin = allowed_origin(request); !origin.empty()) {
    response.headers.add("access-control-allow-origin", std::move(origin));
  }
  response.headers.add("vary", vary_);
}

}  // namespace orvane::api
