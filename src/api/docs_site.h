#pragma once
// The API description document and the browser UI that renders it, served from memory. Built
// once; read-only afterwards, so any number of requests may use it at once. These routes stand
// outside the middleware stack: no trace span, no CORS headers, no rate limit.

#include <optional>
#include <string>
#include <string_view>

#include "message.h"

namespace orvane::api {

inline constexpr std::string_view kDocumentPath = "/api-docs/openapi.json";
inline constexpr std::string_view kUiPath = "/swagger-ui";

class DocsSite {
 public:
  DocsSite();  // serialises the document, once

  // The reply for a path of the site (a file missing under the UI is its 404), or none for
  // any other path. GET and HEAD only; HEAD is answered like GET and the caller drops the body.
  std::optional<Response> answer(std::string_view method, std::string_view path) const;

 private:
  std::string document_;
};

}  // namespace orvane::api
