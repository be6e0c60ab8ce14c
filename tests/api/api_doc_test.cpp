// The description document: its exact text against a hand-checked golden file, and the rules
// that the golden file must keep should it ever be regenerated.

#include "api_doc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace orvane::api {
namespace {

using openapi::Json;

// Reads the golden file from the source tree given by ORVANE_SOURCE_DIR; a missing file gives an
// empty string, which the byte-for-byte test rejects before comparing.
std::string golden() {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/tests/api/openapi.golden.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The expected orders in these tests are not alphabetical, so they rely on the parsed Json keeping
// keys in document order.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

TEST(ApiDoc, MatchesTheGoldenFileByteForByte) {
  const std::string expected = golden();
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ApiDoc::openapi().to_json_text(), expected);
  // Generating the document twice must give identical text.
  EXPECT_EQ(ApiDoc::openapi().to_json_text(), ApiDoc::openapi().to_json_text());
}

TEST(ApiDoc, FrameAndSecurity) {
  const Json doc = Json::parse(ApiDoc::openapi().to_json_text());
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"openapi", "info", "paths", "components", "tags"}));
  EXPECT_EQ(doc["openapi"], "3.1.0");
  EXPECT_EQ(keys(doc["paths"]),
            (std::vector<std::string>{"/api/v1/build", "/api/v1/build/json", "/api/v1/build/{id}",
                                      "/api/v1/build/{id}/logs", "/api/v1/build/{id}/stream", "/api/v1/builds",
                                      "/api/v1/deployments", "/api/v1/deployments/{deployment}/services",
                                      "/api/v1/deployments/{deployment}/services/{service}",
                                      "/api/v1/deployments/{deployment}/services/{service}/logs",
                                      "/api/v1/deployments/{deployment}/services/{service}/scale",
                                      "/api/v1/deployments/{name}", "/api/v1/templates", "/auth/token",
                                      "/health/live", "/health/ready"}));
  EXPECT_EQ(keys(doc["paths"]["/api/v1/deployments"]), (std::vector<std::string>{"get", "post"}));
  EXPECT_EQ(keys(doc["paths"]["/api/v1/deployments/{name}"]), (std::vector<std::string>{"get", "delete"}));
  EXPECT_EQ(doc["components"]["schemas"].size(), 17u);
  EXPECT_EQ(doc["components"]["securitySchemes"].dump(),
            R"({"bearer_auth":{"type":"http","scheme":"bearer","bearerFormat":"JWT"}})");

  // Every operation has exactly one tag. An operation without a security entry is collected by its
  // operationId, and every other one must require bearer_auth with no scopes. That gives 14
  // secured operations and four open ones.
  std::set<std::string> open;
  std::size_t secured = 0;
  for (const auto& [path, item] : doc["paths"].items()) {
    for (const auto& [method, operation] : item.items()) {
      SCOPED_TRACE(path + " " + method);
      ASSERT_EQ(operation["tags"].size(), 1u);
      if (!operation.contains("security")) {
        open.insert(operation["operationId"]);
        continue;
      }
      ++secured;
      EXPECT_EQ(operation["security"].dump(), R"([{"bearer_auth":[]}])");
    }
  }
  EXPECT_EQ(secured, 14u);
  EXPECT_EQ(open, (std::set<std::string>{"liveness", "readiness", "get_token", "list_runtime_templates"}));
}

// A nullable field is a type list ending in "null" and never required; every required name is
// a property; properties are sorted by name.
TEST(ApiDoc, SchemasKeepTheirRules) {
  const Json doc = Json::parse(ApiDoc::openapi().to_json_text());
  for (const auto& [name, schema] : doc["components"]["schemas"].items()) {
    SCOPED_TRACE(name);
    // Only object schemas are checked; a property counts as nullable when its type is an array.
    if (schema["type"] != "object") continue;
    const std::vector<std::string> required = schema.value("required", std::vector<std::string>{});
    std::vector<std::string> names = keys(schema["properties"]);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const std::string& field : required) EXPECT_TRUE(schema["properties"].contains(field)) << field;
    for (const auto& [field, property] : schema["properties"].items()) {
      const bool nullable = property.contains("type") && property["type"].is_array();
      if (!nullable) continue;
      EXPECT_EQ(property["type"].back(), "null") << field;
      EXPECT_EQ(std::find(required.begin(), required.end(), field), required.end()) << field;
    }
  }
}

// modify overwrites bearer_auth with the HTTP bearer JWT scheme and leaves other schemes alone;
// applying it twice gives the same result.
TEST(ApiDoc, SecurityAddonReplacesItsScheme) {
  OpenApiDocument document({{"title", "t"}}, {});
  document.add_security_scheme("bearer_auth", {{"type", "apiKey"}});
  document.add_security_scheme("other", {{"type", "apiKey"}});
  SecurityAddon::modify(document);
  SecurityAddon::modify(document);
  const Json schemes = Json::parse(document.to_json_text())["components"]["securitySchemes"];
  EXPECT_EQ(schemes.dump(), R"({"bearer_auth":{"type":"http","scheme":"bearer","bearerFormat":"JWT"},"other":{"type":"apiKey"}})");
}

// The second delete for the same path is ignored. post comes before delete even though delete was
// added first, so methods are not ordered by insertion.
TEST(OpenApiDocument, AMethodAddedTwiceKeepsItsFirstOperation) {
  OpenApiDocument document({{"title", "t"}}, {});
  openapi::Operation first, second, post;
  first.operation_id = "first";
  second.operation_id = "second";
  post.operation_id = "post";
  document.add_operation("/p", "delete", first);
  document.add_operation("/p", "delete", second);
  document.add_operation("/p", "post", post);
  const Json item = Json::parse(document.to_json_text())["paths"]["/p"];
  EXPECT_EQ(keys(item), (std::vector<std::string>{"post", "delete"}));
  EXPECT_EQ(item["delete"]["operationId"], "first");
}

}  // namespace
}  // namespace orvane::api
