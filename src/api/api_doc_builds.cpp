// Description entries of the build operations. No route serves them: the document announces
// them, and requests to their paths get the router's 404.

#include "api_doc.h"

namespace orvane::api {
namespace {

using namespace openapi;

// BuildRequestWithContext repeats these six fields and adds context_path, some of them with
// shorter descriptions.
NamedSchema build_request() {
  return {"BuildRequest",
          ObjectSchema()
              .property("runtime", string_schema("Use runtime template instead of Dockerfile", true), false)
              .property("build_args", string_map_schema("Build arguments (ARG values)"), false)
              .property("target", string_schema("Target stage for multi-stage builds", true), false)
              .property("tags", array_schema(string_schema(), "Tags to apply to the image"), false)
              .property("no_cache", boolean_schema("Disable cache"), false)
              .property("push", boolean_schema("Push to registry after build"), false)
              .build("Build request for JSON API")};
}

// The body of the JSON submission: context_path names a location on the server instead of carrying
// the context, as the multipart upload does.
NamedSchema build_request_with_context() {
  return {"BuildRequestWithContext",
          ObjectSchema()
              .property("context_path", string_schema("Path to the build context on the server"), true)
              .property("runtime", string_schema("Use runtime template instead of Dockerfile", true), false)
              .property("build_args", string_map_schema("Build arguments"), false)
              .property("target", string_schema("Target stage", true), false)
              .property("tags", array_schema(string_schema(), "Tags to apply"), false)
              .property("no_cache", boolean_schema("Disable cache"), false)
              .property("push", boolean_schema("Push after build"), false)
              .build("Build request with server-side context path")};
}

// Written as raw JSON because it is a plain string enum; BuildStatus refers to it by this name, so
// the two names have to match.
NamedSchema build_state_enum() {
  return {"BuildStateEnum", {{"type", "string"},
                             {"description", "Build state enumeration"},
                             {"enum", {"pending", "running", "complete", "failed"}}}};
}

// status is a reference to BuildStateEnum, so its values are the four listed there.
NamedSchema build_status() {
  return {"BuildStatus",
          ObjectSchema()
              .property("id", string_schema("Unique build ID"), true)
              .property("status", reference("BuildStateEnum", "Current build status"), true)
              .property("image_id", string_schema("Image ID (if completed)", true), false)
              .property("error", string_schema("Error message (if failed)", true), false)
              .property("started_at", string_schema("When the build started (ISO 8601)"), true)
              .property("completed_at", string_schema("When the build completed (ISO 8601)", true), false)
              .build("Build status response")};
}

// The items of the list that list_runtime_templates returns; detect_files is an array of file
// names.
NamedSchema template_info() {
  return {"TemplateInfo",
          ObjectSchema()
              .property("name", string_schema("Template name (e.g., \"node20\")"), true)
              .property("description", string_schema("Human-readable description"), true)
              .property("detect_files", array_schema(string_schema(), "Files that indicate this runtime should be used"),
                        true)
              .build("Runtime template information")};
}

// The body of the 202 that both submission operations return.
NamedSchema trigger_build_response() {
  return {"TriggerBuildResponse", ObjectSchema()
                                      .property("build_id", string_schema("Unique build ID for tracking"), true)
                                      .property("message", string_schema("Human-readable message"), true)
                                      .build("Trigger build response")};
}

// The shared frame of the two POST operations: a 202 carrying TriggerBuildResponse, the 400, 401
// and 500 errors, and the bearer requirement.
Operation submission(std::string operation_id, std::string summary) {
  Operation operation;
  operation.summary = std::move(summary);
  operation.operation_id = std::move(operation_id);
  operation.responses["202"] = {"Build started", "application/json", reference("TriggerBuildResponse")};
  operation.responses["400"] = {"Invalid request", {}, {}};
  operation.responses["401"] = {"Unauthorized", {}, {}};
  operation.responses["500"] = {"Internal error", {}, {}};
  operation.security = bearer_auth_requirement();
  return operation;
}

// The summaries of these operations are two lines: the method and path, then a phrase.
Operation build_reader(std::string operation_id, std::string path, std::string phrase, bool by_id) {
  // For "/api/v1/build/{id}" and "Get build status", the summary becomes "GET
  // /api/v1/build/{id}\nGet build status".
  Operation operation;
  operation.summary = "GET " + path + "\n" + phrase;
  operation.operation_id = std::move(operation_id);
  operation.responses["401"] = {"Unauthorized", {}, {}};
  // Only the per-build readers take the id path parameter and can answer 404; list_builds passes
  // false and gets neither.
  if (by_id) {
    operation.parameters.push_back({"id", "path", "Build ID", true, string_schema()});
    operation.responses["404"] = {"Build not found", {}, {}};
  }
  operation.security = bearer_auth_requirement();
  return operation;
}

}  // namespace

std::vector<OperationEntry> build_operations() {
  // The path inside this summary is plain text and is not derived from the entry path added at the
  // end of this function.
  Operation upload = submission(
      "start_build", "POST /api/v1/build\nStart a new build from multipart upload (Dockerfile + context tarball)");
  upload.description =
      "Accepts a multipart form with:\n"
      "- `dockerfile`: The Dockerfile content (optional if using runtime)\n"
      "- `context`: A tarball containing the build context\n"
      "- `config`: JSON configuration (BuildRequest)";
  // The schema slot is an empty JSON object, so the multipart body has no machine-readable shape
  // beyond its media type.
  upload.request_body = RequestBody{"Build context with Dockerfile", "multipart/form-data", Json::object(), {}};

  Operation json = submission("start_build_json",
                              "POST /api/v1/build/json\nStart a new build from JSON request with a context path on the server");
  json.request_body = RequestBody{{}, "application/json", {{"schema", reference("BuildRequestWithContext")}}, true};

  Operation status = build_reader("get_build_status", "/api/v1/build/{id}", "Get build status", true);
  status.responses["200"] = {"Build status", "application/json", reference("BuildStatus")};

  Operation stream =
      build_reader("stream_build", "/api/v1/build/{id}/stream", "Stream build progress via Server-Sent Events", true);
  // The event stream response names no media type and no schema.
  stream.responses["200"] = {"SSE event stream", {}, {}};

  Operation logs = build_reader("get_build_logs", "/api/v1/build/{id}/logs", "Get build logs", true);
  // Logs come as plain text, described by a bare string schema.
  logs.responses["200"] = {"Build logs", "text/plain", string_schema()};

  Operation list = build_reader("list_builds", "/api/v1/builds", "List all builds", false);
  // list_builds answers an array of the same BuildStatus record that the per-build status route
  // returns.
  list.responses["200"] = {"List of builds", "application/json", array_schema(reference("BuildStatus"))};

  // The one build operation documented without a token, hence without a 401.
  Operation templates;
  templates.summary = "GET /api/v1/templates\nList available runtime templates";
  templates.operation_id = "list_runtime_templates";
  templates.responses["200"] = {"List of templates", "application/json", array_schema(reference("TemplateInfo"))};

  // All seven entries share the "Build" tag, which ApiDoc::openapi copies onto each operation.
  std::vector<OperationEntry> entries;
  entries.push_back({"/api/v1/build", "post", "Build", std::move(upload)});
  entries.push_back({"/api/v1/build/json", "post", "Build", std::move(json)});
  entries.push_back({"/api/v1/build/{id}", "get", "Build", std::move(status)});
  entries.push_back({"/api/v1/build/{id}/stream", "get", "Build", std::move(stream)});
  entries.push_back({"/api/v1/build/{id}/logs", "get", "Build", std::move(logs)});
  entries.push_back({"/api/v1/builds", "get", "Build", std::move(list)});
  entries.push_back({"/api/v1/templates", "get", "Build", std::move(templates)});
  return entries;
}

std::vector<NamedSchema> build_schemas() {
  return {build_request(), build_request_with_context(), build_state_enum(), build_status(), template_info(),
          trigger_build_response()};
}

}  // namespace orvane::api
