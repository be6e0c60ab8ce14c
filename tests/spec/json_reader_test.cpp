// The JSON form: syntax faults and their positions, the JSON value rules, the array form of
// records, a record of another component read through the same entry, and free JSON values.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <type_traits>

#include "orvane/spec/json_reader.h"

namespace orvane::spec {
namespace {

// Reads a full deployment and returns the ReadError text, or "read" when the text is accepted.
// Refused and accepted cases can then be compared as plain strings.
std::string json_error(std::string_view text) {
  try {
    from_json_slice(text);
  } catch (const ReadError& e) {
    return e.what();
  }
  return "read";
}

// A deployment with one service `web` (image nginx) whose further keys are `extra`.
std::string service_json(std::string_view extra) {
  // The extra keys are spliced in after image with a comma. The three closing braces end web,
  // services and the root, in that order.
  std::string text = R"({"version":"v1","deployment":"d","services":{"web":{"image":{"name":"nginx"})";
  if (!extra.empty()) text += "," + std::string(extra);
  return text + "}}}";
}

ServiceSpec read_service_json(std::string_view extra) {
  // Every text built by service_json contains the service web, which find looks up by name.
  return *from_json_slice(service_json(extra)).services.find("web");
}

// The syntax fault a text ends in, rendered as users see it, or "parsed".
std::string syntax_error(std::string_view text) {
  // parse_json does not throw on a syntax fault; the Document keeps it. ends_in_error reports
  // whether there is one, and last() gives the fault's text and position.
  Document document = parse_json(text);
  if (!document.ends_in_error()) return "parsed";
  // An empty path and Form::Json render the fault as message plus line and column, the form the
  // other tests expect from the reader.
  return ReadError(std::string(document.text(document.last())), "", document.position(document.last()),
                   ReadError::Form::Json)
      .what();
}

// Cuts off the position suffix so a case compares the message alone. With no " at line ", find
// returns npos and substr keeps the whole text.
std::string message_of(std::string_view error) { return std::string(error.substr(0, error.find(" at line "))); }

// Columns count from 1 at the byte where the fault is found. At the end of the text the column is
// the length of the last line, so "" gives column 0 and "[1," gives column 3. Only standard JSON
// is accepted: a leading plus, single quotes, comments, unquoted keys, hex, leading zeros and
// trailing commas all fail. A number that overflows a double is refused rather than read as
// infinity.
TEST(JsonSyntax, FaultsAndTheirPositions) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"/* c */ {}", "expected value at line 1 column 1"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "invalid number at line 1 column 3"},
      {"0x10", "trailing characters at line 1 column 2"},
      {"1e309", "number out of range at line 1 column 5"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,\n  }", "trailing comma at line 2 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  {}", "trailing characters at line 3 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(syntax_error(c.text), c.error) << c.text;
  EXPECT_EQ(json_error(""), "EOF while parsing a value at line 1 column 0");
  // Inside a record read, the trailing comma before a closing brace is still reported as a syntax
  // fault, at the brace's line and column.
  EXPECT_EQ(json_error("{\"version\":\"v1\",\"deployment\":\"d\",\"services\":{\n"
                       "  \"web\":{\"image\":{\"name\":\"nginx\"}},\n}}"),
            "trailing comma at line 3 column 1");
}

TEST(JsonSyntax, AcceptsTheWholeGrammar) {
  // Covers every JSON escape, including a surrogate pair, with all four whitespace characters
  // around the root. A root with no services key reads as an empty map.
  DeploymentSpec spec = from_json_slice(
      " \t\r\n{\"version\" : \"v\\u00e9\\ud83d\\ude00\\\"\\\\\\/\\b\\f\\n\\r\\t\", \"deployment\":\"\xc3\xa9\"}\n  ");
  EXPECT_EQ(spec.version, "v\xc3\xa9\xf0\x9f\x98\x80\"\\/\b\f\n\r\t");
  EXPECT_EQ(spec.deployment, "\xc3\xa9");
  EXPECT_TRUE(spec.services.empty());
}

TEST(JsonSyntax, NestingLimit) {
  // The `with` map is the seventh level; 120 more levels fit, the 121st is the 128th in all.
  auto nested = [](int depth) {
    // depth opening brackets followed by depth closing ones, so the value is depth arrays nested
    // one inside the next.
    std::string value = std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
    return service_json(R"("init":{"steps":[{"id":"a","uses":"b","with":{"p":)" + value + "}}]}");
  };
  EXPECT_NO_THROW(from_json_slice(nested(120)));
  EXPECT_EQ(message_of(json_error(nested(121))), "recursion limit exceeded");
  // Standalone parsing allows 127 open levels; the fault is placed at the 128th bracket.
  EXPECT_EQ(syntax_error(std::string(200, '[')), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(syntax_error(std::string(127, '[') + std::string(127, ']')), "parsed");
}

TEST(JsonRecords, RootForms) {
  DeploymentSpec two_keys = from_json_slice(R"({"version":"v1","deployment":"d"})");
  EXPECT_EQ(two_keys.version, "v1");
  EXPECT_TRUE(two_keys.services.empty());
  // A record also reads from an array, its fields taken in declared order. Trailing fields that
  // are not required may be left off.
  EXPECT_EQ(from_json_slice(R"(["v1","d"])"), two_keys);
  EXPECT_EQ(from_json_slice(R"(["v1","d",{}])"), two_keys);
  // A short array reports the record's full field count, 3, at the closing bracket.
  EXPECT_EQ(json_error(R"(["v1"])"), "invalid length 1, expected struct DeploymentSpec with 3 elements at line 1 column 6");
  // An element past the last field is reported as trailing characters at that element, column 14.
  EXPECT_EQ(json_error(R"(["v1","d",{},1])"), "trailing characters at line 1 column 14");
}

TEST(JsonRecords, ServiceDefaultsAndArrayForm) {
  ServiceSpec service = read_service_json("");
  ServiceSpec expected;
  expected.image.name = "nginx";
  EXPECT_EQ(service, expected);
  // Adaptive scale defaults to min 1, max 10, a cooldown of Duration{30, 0} and no targets.
  EXPECT_EQ(std::get<ScaleSpec::Adaptive>(service.scale.variant), (ScaleAdaptive{1, 10, Duration{30, 0}, {}}));
  // In the array form rtype comes first, schedule second and image third, here itself an array.
  // Image is required, so the array needs at least three elements.
  EXPECT_EQ(from_json_slice(R"({"version":"v1","deployment":"d","services":{"web":["service",null,["nginx"]]}})"),
            from_json_slice(service_json("")));
  EXPECT_EQ(message_of(json_error(R"({"version":"v1","deployment":"d","services":{"web":["service",null]}})")),
            "invalid length 2, expected struct ServiceSpec with 19 elements");
  // A later entry of the same name replaces the earlier one.
  DeploymentSpec twice = from_json_slice(
      R"({"version":"v1","deployment":"d","services":{"a":{"image":{"name":"x"}},"a":{"image":{"name":"y"}}}})");
  ASSERT_EQ(twice.services.size(), 1u);
  EXPECT_EQ(twice.services.find("a")->image.name, "y");
}

TEST(JsonRecords, ValueRules) {
  // A unit variant also reads from a one-key object whose value is null, and a null schedule
  // equals an absent one.
  EXPECT_EQ(read_service_json(R"("rtype":{"job":null})").rtype, ResourceType::Job);
  EXPECT_EQ(read_service_json(R"("schedule":null)"), read_service_json(""));
  // An integer CPU is widened to double.
  EXPECT_EQ(read_service_json(R"("resources":{"cpu":2})").resources.cpu, 2.0);
  EXPECT_EQ(read_service_json(R"("scale":{"max":3,"mode":"adaptive","min":2})"),
            read_service_json(R"("scale":{"mode":"adaptive","min":2,"max":3})"));
  // The array form of a tagged record puts the tag first, then its fields.
  EXPECT_EQ(read_service_json(R"("scale":["fixed",4])").scale, (ScaleSpec{ScaleFixed{4}}));
  // Durations are text with units: "1m 5s" is 60 + 5 = 65 seconds. The unknown key h inside the
  // check does not make the read fail.
  HealthSpec health = read_service_json(R"("health":{"timeout":"1m 5s","check":{"type":"tcp","port":80,"h":1}})").health;
  EXPECT_EQ(health.timeout, (Duration{65, 0}));
  EXPECT_EQ(health.check, HealthCheck{HealthTcp{80}});
  // Dependencies are not checked here.
  EXPECT_EQ(read_service_json(R"("depends":[{"service":"nowhere"}])").depends.at(0).service, "nowhere");

  // Steps may mix the array form (id, uses) and the object form. Inside with, an integer past u64
  // becomes a double, a negative one stays signed, and map keys come back sorted, so a is first.
  InitStep step = read_service_json(
      R"("init":{"steps":[["wait","probe"],{"id":"b","uses":"c","on_failure":{"warn":null},)"
      R"("with":{"big":18446744073709551616,"neg":-3,"f":1.5,"s":"x","l":[true,null],"m":{"z":1,"a":2}}}]})")
                      .init.steps.at(1);
  EXPECT_EQ(step.on_failure, FailureAction::Warn);
  EXPECT_EQ(step.with.at("big"), ParamValue{18446744073709551616.0});
  EXPECT_EQ(step.with.at("neg"), ParamValue{std::int64_t{-3}});
  EXPECT_EQ(step.with.at("l"), (ParamValue{ParamValue::List{{true}, {}}}));
  EXPECT_EQ(std::get<ParamValue::Map>(step.with.at("m").value).begin()->first, "a");
}

TEST(JsonRecords, RefusedValues) {
  const struct {
    std::string_view extra;
    std::string_view message;
  } cases[] = {
      {R"("endpoints":[{"name":"a","protocol":"http","port":8080.0}])",
       "invalid type: floating point `8080.0`, expected u16"},
      {R"("endpoints":[{"name":"a","protocol":"http","port":70000}])", "invalid value: integer `70000`, expected u16"},
      {R"("endpoints":[{"name":"a","protocol":"http","port":-1}])", "invalid value: integer `-1`, expected u16"},
      {R"("endpoints":[{"name":"a","protocol":"http","port":1e20}])", "invalid type: floating point `1e20`, expected u16"},
      {R"("endpoints":[{"name":"a","protocol":"http","port":"80"}])", "invalid type: string \"80\", expected u16"},
      {R"("env":{"PORT":8080})", "invalid type: integer `8080`, expected a string"},
      {R"("env":null)", "invalid type: null, expected a map"},
      {R"("rtype":null)", "expected value"},
      {R"("rtype":1)", "expected value"},
      {R"("rtype":["job"])", "expected value"},
      {R"("rtype":"Job")", "unknown variant `Job`, expected one of `service`, `job`, `cron`"},
      {R"("rtype":{"job":1})", "invalid type: integer `1`, expected unit"},
      {R"("rtype":{"job":null,"cron":null})", "expected value"},
      {R"("rtype":{})", "expected value"},
      {R"("network":null)", "invalid type: null, expected struct NetworkSpec"},
      {R"("privileged":"true")", "invalid type: string \"true\", expected a boolean"},
      {R"("endpoints":null)", "invalid type: null, expected a sequence"},
      {R"("resources":{"cpu":"2"})", "invalid type: string \"2\", expected f64"},
      {R"("health":{"interval":30,"check":{"type":"tcp","port":1}})", "invalid type: integer `30`, expected a string"},
      {R"("health":{"interval":"30","check":{"type":"tcp","port":1}})",
       "invalid duration: time unit needed, for example 30sec or 30ms"},
      {R"("scale":{"mode":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"("scale":null)", "invalid type: null, expected internally tagged enum ScaleSpec"},
      {R"("scale":[])", "missing field `mode`"},
      {R"("scale":{"mode":"fixed","replicas":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"("storage":[{"type":"bind","source":8080,"target":"/t"}])", "invalid type: integer `8080`, expected a string"},
      {R"("storage":[{"type":"named","name":"n","target":"/t","tier":null}])",
       "invalid type: null, expected string or map"},
      {R"("image":{"name":"x"})", "duplicate field `image`"},
      {R"("imgae":1)",
       "unknown field `imgae`, expected one of `rtype`, `schedule`, `image`, `resources`, `env`, `command`, "
       "`network`, `endpoints`, `scale`, `depends`, `health`, `init`, `errors`, `devices`, `storage`, "
       "`capabilities`, `privileged`, `node_mode`, `node_selector`"},
      {R"("init":{"steps":[["wait"]]})", "invalid length 1, expected struct InitStep with 6 elements"},
  };
  // Only the message is compared, since the position depends on where the extra text lands.
  for (const auto& c : cases) EXPECT_EQ(message_of(json_error(service_json(c.extra))), c.message) << c.extra;
}

TEST(JsonRecords, PositionsOfRecordFailures) {
  // Missing keys at the closing brace, repeated and unknown keys at the key, values at the value.
  EXPECT_EQ(json_error("{\"version\":\"v1\"\n}"), "missing field `deployment` at line 2 column 1");
  EXPECT_EQ(json_error(R"({"version":"v1","version":"v2"})"), "duplicate field `version` at line 1 column 17");
  EXPECT_EQ(json_error(R"({"deployment":"d","x":1})"),
            "unknown field `x`, expected one of `version`, `deployment`, `services` at line 1 column 19");
  EXPECT_EQ(json_error(R"({"version":1})"), "invalid type: integer `1`, expected a string at line 1 column 12");
  EXPECT_EQ(json_error("7"), "invalid type: integer `7`, expected struct DeploymentSpec at line 1 column 1");
  EXPECT_EQ(json_error(R"({"version":"v1","deployment":"d","services":[]})"),
            "invalid type: sequence, expected a map at line 1 column 45");
  // Fields of a tagged record fail at its closing brace.
  std::string text = service_json("\"scale\":{\"mode\":\"fixed\",\n\"replicas\":true\n}");
  EXPECT_EQ(message_of(json_error(text)), "invalid type: boolean `true`, expected u32");
  EXPECT_NE(json_error(text).find(" at line 3 column 1"), std::string::npos) << json_error(text);
  // Text before a syntax fault is read first.
  EXPECT_EQ(json_error(R"({"version":1,)"), "invalid type: integer `1`, expected a string at line 1 column 12");
  // Once the root is complete, anything but whitespace after it is trailing, reported at the
  // comma.
  EXPECT_EQ(json_error(R"({"version":"v1","deployment":"d"} ,)"), "trailing characters at line 1 column 35");
}

// A record of another component: described beside it, read with the same messages.
struct TokenRequest {
  // Declaration order is the array order: ["k","s",60] fills api_key, api_secret and ttl.
  std::string api_key;
  std::string api_secret;
  std::optional<std::uint32_t> ttl;
  bool operator==(const TokenRequest&) const = default;
};

// Describes the record for the JSON reader. The array order fixes the array form and the order of
// the expected-field list, and kRequired marks keys whose absence fails at the closing brace; ttl
// may be left out. static constexpr keeps the table alive after the call, which the returned
// reference needs.
const RecordDescription<TokenRequest>& describe(std::type_identity<TokenRequest>) {
  static constexpr Field<TokenRequest> fields[] = {
      field<&TokenRequest::api_key>("api_key", kRequired),
      field<&TokenRequest::api_secret>("api_secret", kRequired),
      field<&TokenRequest::ttl>("ttl"),
  };
  // The name string is quoted in messages, as in "expected struct TokenRequest with 3 elements".
  static constexpr RecordDescription<TokenRequest> description{"struct TokenRequest", fields};
  return description;
}

// One that holds specification records.
struct Snapshot {
  // term is the only required key. services and pending are read with the same rules as a
  // deployment's service records.
  std::uint32_t term = 0;
  ServiceMap services;
  std::vector<ServiceSpec> pending;
  bool operator==(const Snapshot&) const = default;
};

const RecordDescription<Snapshot>& describe(std::type_identity<Snapshot>) {
  static constexpr Field<Snapshot> fields[] = {
      field<&Snapshot::term>("term", kRequired),
      field<&Snapshot::services>("services"),
      field<&Snapshot::pending>("pending"),
  };
  static constexpr RecordDescription<Snapshot> description{"struct Snapshot", fields};
  return description;
}

template <class R>
std::string record_error(std::string_view text) {
  try {
    read_json<R>(text);
  } catch (const ReadError& e) {
    return e.what();
  }
  return "read";
}

TEST(JsonRecords, RecordsOfOtherComponents) {
  // Keys may come in any order, and an absent ttl stays empty.
  EXPECT_EQ(read_json<TokenRequest>(R"({"api_secret":"s","api_key":"k"})"), (TokenRequest{"k", "s", {}}));
  EXPECT_EQ(read_json<TokenRequest>(R"(["k","s",60])"), (TokenRequest{"k", "s", 60}));
  // A missing required key is reported at the closing brace, column 15.
  EXPECT_EQ(record_error<TokenRequest>(R"({"api_key":"k"})"), "missing field `api_secret` at line 1 column 15");
  EXPECT_EQ(record_error<TokenRequest>(R"({"api_key":"k","api_key":"k"})"),
            "duplicate field `api_key` at line 1 column 16");
  EXPECT_EQ(record_error<TokenRequest>(R"({"api_key":1})"), "invalid type: integer `1`, expected a string at line 1 column 12");
  // An empty array reports length 0 at the closing bracket, column 2.
  EXPECT_EQ(record_error<TokenRequest>("[]"), "invalid length 0, expected struct TokenRequest with 3 elements at line 1 column 2");
  EXPECT_EQ(record_error<TokenRequest>(R"("k")"), "invalid type: string \"k\", expected struct TokenRequest at line 1 column 1");
  EXPECT_EQ(record_error<TokenRequest>(R"({"user":"u"})"),
            "unknown field `user`, expected one of `api_key`, `api_secret`, `ttl` at line 1 column 2");
  EXPECT_EQ(record_error<TokenRequest>(R"({"api_key":"k","api_secret":"s"}x)"), "trailing characters at line 1 column 33");

  // The pending entry writes image in array form, showing a nested specification record gets every
  // form a deployment allows.
  Snapshot snapshot = read_json<Snapshot>(R"({"term":2,"services":{"web":{"image":{"name":"nginx"}}},"pending":[{"image":["redis"]}]})");
  EXPECT_EQ(snapshot.services.find("web")->image.name, "nginx");
  EXPECT_EQ(snapshot.pending.at(0).image.name, "redis");
  // The missing image is reported at the closing brace of the pending element, column 23.
  EXPECT_EQ(record_error<Snapshot>(R"({"term":2,"pending":[{}]})"), "missing field `image` at line 1 column 23");
  // deserialize_services_json reads a bare services map, and the result equals the one read inside
  // the snapshot.
  EXPECT_EQ(deserialize_services_json(R"({"web":{"image":{"name":"nginx"}}})"), snapshot.services);
}

using nlohmann::ordered_json;

// read_json_value keeps object keys in the order written and picks a number kind from the text.
// Non-negative integers are unsigned, and -0 reads as unsigned zero. Negative integers within the
// i64 range are signed. Integers past either range, and any number with a fraction or exponent,
// become doubles.
TEST(JsonValue, KeepsShapeOrderAndNumberKinds) {
  const struct {
    std::string_view text;
    std::string_view dump;
    ordered_json::value_t type;
  } cases[] = {
      {R"( {"b":1, "a":[true,false,null], "c":{"z":"x","y":-2}} )",
       R"({"b":1,"a":[true,false,null],"c":{"z":"x","y":-2}})", ordered_json::value_t::object},
      {"[[[{\"a\":[{}]}]], []]\n", R"([[[{"a":[{}]}]],[]])", ordered_json::value_t::array},
      {R"([{"a":1},{"a":2}])", R"([{"a":1},{"a":2}])", ordered_json::value_t::array},
      {R"("caf\u00e9 \ud83d\ude00\n")", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\\n\"", ordered_json::value_t::string},
      {"18446744073709551615", "18446744073709551615", ordered_json::value_t::number_unsigned},
      {"-0", "0", ordered_json::value_t::number_unsigned},
      {"-9223372036854775808", "-9223372036854775808", ordered_json::value_t::number_integer},
      {"18446744073709551616", "1.8446744073709552e+19", ordered_json::value_t::number_float},
      {"-9223372036854775809", "-9.223372036854776e+18", ordered_json::value_t::number_float},
      {"1E2", "100.0", ordered_json::value_t::number_float},
      {"2.5e-3", "0.0025", ordered_json::value_t::number_float},
      {"null", "null", ordered_json::value_t::null},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ordered_json value = read_json_value(c.text);
    EXPECT_EQ(value.dump(), c.dump);
    EXPECT_EQ(value.type(), c.type);
  }
}

// Duplicate keys are refused at any depth, reported at the repeated key's opening quote. When a
// text has several faults, the first one in reading order is the one reported.
TEST(JsonValue, RefusesDuplicateKeysAndSyntaxFaults) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 8"},
      {"[{\"x\":{\"k\":1,\n\"k\":2}}]", "duplicate field `k` at line 2 column 1"},
      {R"({"a":1,"a":2,})", "duplicate field `a` at line 1 column 8"},  // the first fault in the text wins
      {R"({"a":tru,"a":1})", "expected ident at line 1 column 9"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"a":[1,]})", "trailing comma at line 1 column 9"},
      {R"({"a":1} x)", "trailing characters at line 1 column 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      read_json_value(c.text);
      // Reached only when a case reads without throwing, which marks that case as failed.
      ADD_FAILURE() << "read";
    } catch (const ReadError& e) {
      EXPECT_EQ(std::string_view(e.what()), c.error);
    }
  }
}

}  // namespace
}  // namespace orvane::spec
