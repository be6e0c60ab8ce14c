/*
 * Tests the readers that turn request text into typed requests, and the query and content-type
 * helpers. Text that is not JSON throws JsonSyntaxError, while well-formed JSON of the wrong shape
 * throws JsonShapeError with a message naming the field, type or length at fault. Query strings
 * that break a rule throw std::invalid_argument.
 */
#include "body_readers.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "json_reader.h"

namespace orvane::api {
namespace {

TEST(BodyReaders, TokenRequestFromObjectOrArray) {
  // An object may list its fields in any order and carry unknown ones, an array gives the fields
  // by position (key, then secret), and whitespace around the value is allowed.
  for (std::string_view body : {R"({"api_key":"k","api_secret":"s"})", R"({"api_secret":"s","x":[1],"api_key":"k"})",
                                R"(["k","s"])", " \n{\"api_key\":\"k\",\"api_secret\":\"s\"}\t"}) {
    const TokenRequest request = read_token_request(body);
    EXPECT_EQ(request.api_key, "k") << body;
    EXPECT_EQ(request.api_secret, "s") << body;
  }
}

// Well-formed JSON of the wrong shape: 422, with a text that names the problem.
TEST(BodyReaders, ShapeRefusalsNameTheProblem) {
  const struct {
    std::string body;
    // A plain function pointer, which a lambda with no captures converts to. Each reader's result
    // is turned into a string, so one table covers string and integer fields.
    std::string (*read)(std::string_view);
    std::string text;
  } cases[] = {
      {"{}", [](std::string_view b) { return read_token_request(b).api_key; }, "missing field `api_key` at line 1 column 2"},
      {R"({"api_key":"k"})", [](std::string_view b) { return read_token_request(b).api_key; }, "missing field `api_secret`"},
      {R"({"api_key":"k","api_key":"k","api_secret":"s"})", [](std::string_view b) { return read_token_request(b).api_key; },
       "duplicate field `api_key`"},
      {R"({"api_key":1,"api_secret":"s"})", [](std::string_view b) { return read_token_request(b).api_key; },
       "invalid type: integer `1`, expected a string"},
      {R"(["k"])", [](std::string_view b) { return read_token_request(b).api_key; },
       "invalid length 1, expected struct TokenRequest with 2 elements"},
      {"[]", [](std::string_view b) { return read_create_deployment_request(b).spec; },
       "invalid length 0, expected struct CreateDeploymentRequest with 1 element"},
      {"null", [](std::string_view b) { return read_create_deployment_request(b).spec; },
       "invalid type: null, expected struct CreateDeploymentRequest"},
      {R"({"spec":5})", [](std::string_view b) { return read_create_deployment_request(b).spec; },
       "invalid type: integer `5`, expected a string"},
      {"\"x\"", [](std::string_view b) { return std::to_string(read_scale_request(b).replicas); },
       "invalid type: string \"x\", expected struct ScaleRequest"},
      {"[]", [](std::string_view b) { return std::to_string(read_scale_request(b).replicas); },
       "invalid length 0, expected struct ScaleRequest with 1 element"},
      {R"({"replicas":-1})", [](std::string_view b) { return std::to_string(read_scale_request(b).replicas); },
       "invalid value: integer `-1`, expected u32"},
      {R"({"replicas":1.5})", [](std::string_view b) { return std::to_string(read_scale_request(b).replicas); },
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"replicas":4294967296})", [](std::string_view b) { return std::to_string(read_scale_request(b).replicas); },
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    try {
      // A reader that does not throw fails the case. A JsonSyntaxError is not caught here and
      // would also fail it.
      c.read(c.body);
      ADD_FAILURE() << "accepted";
    } catch (const JsonShapeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
}

TEST(BodyReaders, ScaleRequestValues) {
  EXPECT_EQ(read_scale_request(R"({"replicas":0})").replicas, 0u);
  // The array form of a one-field request is a one-element array.
  EXPECT_EQ(read_scale_request("[7]").replicas, 7u);
  // 4294967295 is the largest u32 and is read as is. One more is refused among the shape cases
  // above.
  EXPECT_EQ(read_scale_request(R"({"replicas":4294967295})").replicas, 4294967295u);
}

// Text that is not JSON at all: 400.
TEST(BodyReaders, SyntaxRefusals) {
  // In order: empty text, an unclosed object, trailing text, single quotes, a trailing comma, a
  // leading zero, a byte that is not UTF-8, a raw tab inside a string, and a truncated literal.
  for (std::string_view body : {"", "{", "{} x", "{'a':1}", "[1,]", "{\"a\":01}", "\"\xff\"", "\"\t\"", "nul"}) {
    EXPECT_THROW(read_token_request(body), JsonSyntaxError) << body;
  }
  try {
    read_token_request("{}\n  x");
  } catch (const JsonSyntaxError& e) {
    EXPECT_STREQ(e.what(), "trailing characters at line 2 column 3");
  }
}

TEST(BodyReaders, StringEscapes) {
  EXPECT_EQ(read_create_deployment_request(R"({"spec":"a\n\"\u00e9\ud83d\ude00"})").spec, "a\n\"\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_THROW(read_create_deployment_request(R"({"spec":"\ud83d"})"), JsonSyntaxError);
}

TEST(LogsQuery, AcceptedQueries) {
  const struct {
    std::string_view query;
    std::uint32_t lines;
    bool follow;
    std::optional<std::string> instance;
  } cases[] = {
      {"", 100, false, std::nullopt},
      {"lines=%2B5&follow=true&instance=x", 5, true, "x"},
      {"follow=false&lines=0", 0, false, std::nullopt},
      {"foo=bar&&instance=", 100, false, ""},
      {"instance=a+b%20c", 100, false, "a b c"},
      {"lines=4294967295", 4294967295u, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const LogsQuery query = read_logs_query(c.query);
    EXPECT_EQ(query.lines, c.lines);
    EXPECT_EQ(query.follow, c.follow);
    EXPECT_EQ(query.instance, c.instance);
  }
}

TEST(LogsQuery, RefusedQueries) {
  // Refused in order: text, a negative number, an empty value, a "+" that decodes to a space, u32
  // overflow, and follow values other than exact lowercase true or false. A repeated key and
  // percent-decoding that does not give UTF-8 are refused too.
  for (std::string_view query : {"lines=abc", "lines=-1", "lines=", "lines=+5", "lines=4294967296", "follow=yes",
                                 "follow=True", "lines=1&lines=2", "instance=%ff"}) {
    EXPECT_THROW(read_logs_query(query), std::invalid_argument) << query;
  }
}

TEST(ContentType, JsonMediaTypes) {
  const struct {
    const char* value;
    bool json;
  } cases[] = {
      {"application/json", true},          {"Application/JSON; charset=utf-8", true},
      {"application/problem+json", true},  {"text/plain", false},
      {"application/jsonx", false},        {"application/+json", false},
      {"text/json", false},
  };
  for (const auto& c : cases) {
    Headers headers;
    headers.add("Content-Type", c.value);
    EXPECT_EQ(has_json_content_type(headers), c.json) << c.value;
  }
  // With no Content-Type header at all, the body does not count as JSON.
  EXPECT_FALSE(has_json_content_type(Headers{}));
}

}  // namespace
}  // namespace orvane::api
