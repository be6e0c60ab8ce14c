/*
 * Serves the API document and the embedded UI files from memory, choosing the reply by path and
 * then by method.
 */
#include "docs_site.h"

#include "api_doc.h"
#include "swagger_ui_files.h"

namespace orvane::api {
namespace {

// A linear search by exact name; a name that is not embedded gives an empty 404.
Response file_reply(std::string_view name) {
  for (const EmbeddedFile& file : swagger_ui_files()) {
    if (file.name != name) continue;
    Response reply{200, {}, std::string(file.bytes)};
    reply.headers.add("content-type", std::string(file.content_type));
    return reply;
  }
  return text_response(404, {});
}

}  // namespace

DocsSite::DocsSite() : document_(ApiDoc::openapi().to_json_text()) {}

std::optional<Response> DocsSite::answer(std::string_view method, std::string_view path) const {
  // The UI matches its bare path or anything under it after a slash, so "/swagger-uifoo" falls
  // through to the caller.
  const bool ui = path == kUiPath || path.starts_with(std::string(kUiPath) + "/");
  if (path != kDocumentPath && !ui) return std::nullopt;
  if (method != "GET" && method != "HEAD") {
    Response refusal = text_response(405, {});
    refusal.headers.add("allow", "GET,HEAD");
    return refusal;
  }
  if (path == kDocumentPath) return json_response(200, document_);
  // The bare UI path redirects to the slashed one, and "/swagger-ui/" leaves an empty name that
  // serves index.html.
  if (path == kUiPath) {
    Response redirect = text_response(303, {});
    redirect.headers.add("location", std::string(kUiPath) + "/");
    return redirect;
  }
  const std::string_view name = path.substr(kUiPath.size() + 1);
  return file_reply(name.empty() ? "index.html" : name);
}

}  // namespace orvane::api
