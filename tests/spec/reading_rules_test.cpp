// The common reading rules: scalar forms, tags, anchors, limits, locations, document order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "orvane/spec/records.h"
#include "spec_text.h"

namespace orvane::spec {
namespace {

using ::testing::StartsWith;
using testing::error_of;
using testing::read_service;
using testing::service_error;
using testing::service_text;

// The service keys, in the order the unknown-field message lists them.
constexpr std::string_view kServiceKeys =
    "one of `rtype`, `schedule`, `image`, `resources`, `env`, `command`, `network`, `endpoints`, `scale`, "
    "`depends`, `health`, `init`, `errors`, `devices`, `storage`, `capabilities`, `privileged`, `node_mode`, "
    "`node_selector`";

// An endpoint whose port is written as given, on line 8 at column 15.
std::string port_text(std::string_view port) {
  // The snippet is written in block style, so the port's position stays fixed whatever text it is
  // given.
  return service_text("endpoints:\n  - name: a\n    port: " + std::string(port) + "\n    protocol: http");
}

// A message starts with the dotted key path, using [n] for sequence elements. It ends with the
// offending node's line and column. Errors at the top level have no path prefix.
TEST(ReadingRules, LocatesFailuresByKeyPathAndPosition) {
  std::string text =
      "version: v1\ndeployment: demo\nservices:\n  web:\n    image:\n      name: nginx\n    endpoints:\n"
      "      - name: http\n        port: 70000\n        protocol: http\n";
  EXPECT_EQ(error_of(text),
            "services.web.endpoints[0].port: invalid value: integer `70000`, expected u16 at line 9 column 15");
  EXPECT_EQ(service_error("imgae: {name: x}"),
            "services.web: unknown field `imgae`, expected " + std::string(kServiceKeys) + " at line 6 column 5");
  EXPECT_EQ(error_of("version: v1\ndeployment: d\nservice: {}\n"),
            "unknown field `service`, expected one of `version`, `deployment`, `services` at line 3 column 1");
  EXPECT_EQ(error_of("deployment: d\n"), "missing field `version`");
  EXPECT_EQ(error_of(""), "missing field `version`");
  EXPECT_EQ(error_of("# only a comment\n"), "missing field `version` at line 2 column 1");
  // A repeated top-level field is reported without a position, while a repeated service field has
  // one. service_text already writes an image, so the second image is the duplicate.
  EXPECT_EQ(error_of("version: v1\nversion: v1\ndeployment: d\n"), "duplicate field `version`");
  EXPECT_EQ(service_error("image: {name: x}"), "services.web: duplicate field `image` at line 5 column 5");
}

// An unsigned field accepts decimal with an optional plus sign, hex in either case, 0o octal, 0b
// binary, and an !!int tag, even on a block scalar.
TEST(ReadingRules, UnsignedIntegerForms) {
  for (std::string_view port : {"8080", "+8080", "0x1F90", "0x1f90", "0o17620", "0b1111110010000", "!!int 8080",
                                "!!int |-\n      8080"}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(read_deployment_yaml(port_text(port)).services.find("web")->endpoints[0].port, 8080);
  }
  // A leading zero, quotes, underscores or an empty text make a string, not a number. A negative
  // number is a type error, while 65536 is a value error for u16. Numbers beyond 64 bits are named
  // as u128 or i128. An !!int tag on non-numeric text asks for an integer.
  const struct {
    std::string_view port;
    std::string_view message;
  } refused[] = {
      {"080", "invalid type: string \"080\", expected u16"},
      {"'8080'", "invalid type: string \"8080\", expected u16"},
      {"8080.0", "invalid type: floating point `8080.0`, expected u16"},
      {"-1", "invalid type: integer `-1`, expected u16"},
      {"65536", "invalid value: integer `65536`, expected u16"},
      {"99999999999999999999", "invalid type: integer `99999999999999999999` as u128, expected u16"},
      {"-99999999999999999999", "invalid type: integer `-99999999999999999999` as i128, expected u16"},
      {"~", "invalid type: unit value, expected u16"},
      {"''", "invalid type: string \"\", expected u16"},
      {"1_000", "invalid type: string \"1_000\", expected u16"},
      {"true", "invalid type: boolean `true`, expected u16"},
      {"[1]", "invalid type: sequence, expected u16"},
      {"!!int abc", "invalid value: string \"abc\", expected an integer"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(error_of(port_text(c.port)),
              "services.web.endpoints[0].port: " + std::string(c.message) + " at line 8 column 15")
        << c.port;
  }
}

// Floats accept integers, a leading or trailing dot, exponents with e or E, and .inf spellings in
// several letter cases with an optional sign.
TEST(ReadingRules, FloatsAndTheirTextInMessages) {
  const struct {
    std::string_view cpu;
    double value;
  } accepted[] = {{"2", 2.0}, {"0.5", 0.5}, {".5", 0.5}, {"1.", 1.0}, {"1e3", 1000.0}, {"2.5E-2", 0.025},
                  {"-3", -3.0}, {".inf", INFINITY}, {"+.Inf", INFINITY}, {"-.INF", -INFINITY}};
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.cpu);
    EXPECT_EQ(read_service("resources: {cpu: " + std::string(c.cpu) + "}").resources.cpu, c.value);
  }
  // .nan reads as NaN. A null (~) leaves the optional cpu absent rather than zero.
  EXPECT_TRUE(std::isnan(*read_service("resources: {cpu: .nan}").resources.cpu));
  EXPECT_FALSE(read_service("resources: {cpu: ~}").resources.cpu);
  // Quoted text, a unit suffix, an out-of-range 1e400 and a leading-zero 0755 all read as strings.
  // The check finds "invalid type: string" right after the path prefix.
  for (std::string_view cpu : {"'0.5'", "500m", "1e400", "0755"}) {
    EXPECT_EQ(service_error("resources: {cpu: " + std::string(cpu) + "}").find("invalid type: string"),
              std::string("services.web.resources.cpu: ").size())
        << cpu;
  }
  // Floats are shown as the shortest exact decimal text, never with an exponent.
  const struct {
    std::string_view port;
    std::string_view shown;
  } shown[] = {{"1e3", "1000.0"},  {"0.1", "0.1"},   {"1e20", "100000000000000000000.0"},
               {"1.5e-7", "0.00000015"}, {".inf", "inf"}, {"-.inf", "-inf"}, {".nan", "NaN"}, {"-0.0", "-0.0"}};
  // 1e20 prints in full with ".0", 1.5e-7 prints as 0.00000015, and -0.0 keeps its sign.
  for (const auto& c : shown) {
    EXPECT_EQ(error_of(port_text(c.port)), "services.web.endpoints[0].port: invalid type: floating point `" +
                                               std::string(c.shown) + "`, expected u16 at line 8 column 15");
  }
}

// True is accepted as true, True or TRUE, and FALSE is accepted on the false side, while mixed
// case such as tRUE is refused.
TEST(ReadingRules, BooleanWords) {
  for (std::string_view word : {"true", "True", "TRUE"}) {
    EXPECT_TRUE(read_service("privileged: " + std::string(word)).privileged) << word;
  }
  EXPECT_FALSE(read_service("privileged: FALSE").privileged);
  const struct {
    std::string_view written;
    std::string_view unexpected;
  } refused[] = {{"yes", "string \"yes\""},  {"1", "integer `1`"},     {"~", "unit value"},
                 {"'true'", "string \"true\""}, {"", "unit value"}, {"tRUE", "string \"tRUE\""}};
  // An empty value is placed one column earlier (16) than a written one (17), because no value
  // text follows "privileged: ".
  for (const auto& c : refused) {
    EXPECT_EQ(service_error("privileged: " + std::string(c.written)),
              "services.web.privileged: invalid type: " + std::string(c.unexpected) +
                  ", expected a boolean at line 6 column " + (c.written.empty() ? "16" : "17"))
        << c.written;
  }
  // With an explicit !!bool tag, non-boolean text is a value error rather than a type error.
  EXPECT_EQ(service_error("privileged: !!bool yes"),
            "services.web.privileged: invalid value: string \"yes\", expected a boolean at line 6 column 17");
}

// ~, null, Null, NULL and an empty value all leave the optional schedule absent.
TEST(ReadingRules, NullWordsAndTexts) {
  for (std::string_view absent : {"~", "null", "Null", "NULL", ""}) {
    EXPECT_FALSE(read_service("schedule: " + std::string(absent)).schedule) << absent;
  }
  const struct {
    std::string_view written;
    std::string_view text;
  } present[] = {{"'null'", "null"}, {"nUll", "nUll"}, {"\"~\"", "~"}, {"!!str ~", "~"}, {"!x", ""}};
  // Quoting, an odd letter case or the !!str tag keep the text. A custom tag with no content gives
  // an empty string.
  for (const auto& c : present) {
    EXPECT_EQ(read_service("schedule: " + std::string(c.written)).schedule, std::string(c.text)) << c.written;
  }
  // An !!null tag on non-null text is refused.
  EXPECT_EQ(service_error("schedule: !!null x"),
            "services.web.schedule: invalid value: string \"x\", expected null at line 6 column 15");
  // A text field takes the text of any scalar, exactly as written.
  ServiceSpec env = read_service("env:\n  PORT: 8080\n  DEBUG: true\n  X: ~\n  EMPTY:\n  Q: \"a\\tb\"\n  PORT: 9090");
  EXPECT_EQ(env.env, (StringMap{{"PORT", "9090"}, {"DEBUG", "true"}, {"X", "~"}, {"EMPTY", ""}, {"Q", "a\tb"}}));
  EXPECT_EQ(service_error("env: {A: [1]}"), "services.web.env.A: invalid type: sequence, expected a string at line 6 column 14");
  // A bad key is reported at the mapping's path, while a bad value gets the key appended to the
  // path.
  EXPECT_EQ(service_error("env: {[1]: a}"), "services.web.env: invalid type: sequence, expected a string at line 6 column 11");
  EXPECT_EQ(service_error("capabilities: [{a: b}]"),
            "services.web.capabilities[0]: invalid type: map, expected a string at line 6 column 20");
  // Control characters are escaped in the rendering of a string.
  EXPECT_EQ(service_error("privileged: \"a\\\"\\\\\\0\\x01\\x7f\\x85\""),
            "services.web.privileged: invalid type: string \"a\\\"\\\\\\0\\u{1}\\u{7f}\\u{85}\", expected a boolean at "
            "line 6 column 17");
}

TEST(ReadingRules, EnumerationValues) {
  // An enumeration accepts its name plain, quoted, as a tag, or as a tag whose content is null.
  for (std::string_view written : {"job", "'job'", "!job", "!job ~", "!job null"}) {
    EXPECT_EQ(read_service("rtype: " + std::string(written)).rtype, ResourceType::Job) << written;
  }
  constexpr std::string_view kList = "expected one of `service`, `job`, `cron`";
  const struct {
    std::string_view written;
    std::string message;
  } refused[] = {
      {"Job", "unknown variant `Job`, " + std::string(kList)},
      {"Cron", "unknown variant `Cron`, " + std::string(kList)},
      {"", "unknown variant ``, " + std::string(kList)},
      {"~", "unknown variant `~`, " + std::string(kList)},
      {"{a: b}", "invalid type: map, expected a YAML tag starting with '!'"},
      {"[job]", "invalid type: sequence, expected a YAML tag starting with '!'"},
      {"!nope", "unknown variant `nope`, " + std::string(kList)},
      {"!job x", "invalid value: string \"x\", expected null"},
      {"!job [1]", "invalid type: sequence, expected unit"},
      {"!job {}", "invalid type: map, expected unit"},
  };
  // Variant names match case-sensitively. ~ and an empty value are taken as the names `~` and ``.
  // A collection asks for a tag, and a tag with content asks for null or unit.
  for (const auto& c : refused) {
    std::string error = service_error("rtype: " + std::string(c.written));
    // Only the message before the position is compared.
    EXPECT_EQ(error.substr(0, error.find(" at line")), "services.web.rtype: " + c.message) << c.written;
  }
  // pull_policy variants are lower case, so Always is unknown.
  EXPECT_EQ(error_of("version: v1\ndeployment: d\nservices:\n  web:\n    image: {name: x, pull_policy: Always}\n"),
            "services.web.image.pull_policy: unknown variant `Always`, expected one of `always`, `if_not_present`, "
            "`never` at line 5 column 35");
}

TEST(ReadingRules, AliasesReadTheAnchoredNodeAgain) {
  DeploymentSpec spec = read_deployment_yaml(
      "version: v1\ndeployment: d\nservices:\n  a:\n    image: &img {name: nginx, pull_policy: never}\n"
      "  b:\n    image: *img\n");
  // The alias reads the anchored mapping again, giving b an equal image.
  EXPECT_EQ(spec.services.find("b")->image, (ImageSpec{"nginx", PullPolicy::Never}));
  // A failure inside an alias keeps the alias's path and the anchored node's position.
  EXPECT_EQ(error_of("version: v1\ndeployment: d\nx: &bad {name: 1}\n"),
            "unknown field `x`, expected one of `version`, `deployment`, `services` at line 3 column 1");
  // Here the failure is in the anchored node itself, at its own line and column.
  EXPECT_EQ(error_of("version: v1\ndeployment: d\nservices:\n  a:\n    image: {name: x}\n    env: &e [1]\n"
                     "  b:\n    image: {name: x}\n"),
            "services.a.env: invalid type: sequence, expected a map at line 6 column 10");
  // An alias with no matching anchor is reported without a key path.
  EXPECT_EQ(service_error("env: *nowhere"), "unknown anchor at line 6 column 10");
  // The merge key << gets no special handling: it is refused like any other unknown field.
  EXPECT_EQ(service_error("<<: {privileged: true}"),
            "services.web: unknown field `<<`, expected " + std::string(kServiceKeys) + " at line 6 column 5");
}

TEST(ReadingRules, NestingLimitCountsOpenCollections) {
  // The step's `with` is the seventh level; a parameter may nest 121 lists, not 122.
  auto nested = [](int lists) {
    return service_text("init:\n  steps:\n    - id: a\n      uses: b\n      with:\n        p: " +
                        std::string(lists, '[') + std::string(lists, ']'));
  };
  // error_of gives "read" when the text reads without error.
  EXPECT_EQ(error_of(nested(121)), "read");
  // The first bracket sits at column 16, so the 122nd, the one over the limit, sits at column 16 +
  // 121 = 137.
  EXPECT_EQ(error_of(nested(122)), "recursion limit exceeded at line 11 column " + std::to_string(16 + 121));
  // Far deeper input fails the same way without exhausting the stack.
  EXPECT_EQ(error_of(nested(1000000)), "recursion limit exceeded at line 11 column " + std::to_string(16 + 121));
}

TEST(ReadingRules, RepetitionLimitCountsEveryReplayedEvent) {
  // An anchored list aliased n times builds n * n values: each alias replays the whole list.
  auto squared = [](int n) {
    std::string list = "[";
    for (int i = 0; i < n; ++i) list += (i ? ",1" : "1");
    std::string aliases = "[";
    for (int i = 0; i < n; ++i) aliases += (i ? ",*l" : "*l");
    return service_text("init:\n  steps:\n    - id: a\n      uses: b\n      with:\n        l: &l " + list +
                        "]\n        m: " + aliases + "]");
  };
  // 50 aliases of a 50-item list give 2,500 values, within the limit. 2000 by 2000 gives
  // 4,000,000, over it.
  EXPECT_EQ(error_of(squared(50)), "read");
  EXPECT_EQ(error_of(squared(2000)), "repetition limit exceeded");
  // Each of b through j lists nine aliases to the one before. a holds 9 values, b 81, and j would
  // hold 9^10 = 3,486,784,401.
  std::string laughs = "version: v1\ndeployment: d\nservices:\n  web:\n    image: {name: x}\n    init:\n"
                       "      steps:\n        - id: a\n          uses: b\n          with:\n            a: &a [x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'j'; ++c, ++prev) {
    laughs += std::string("            ") + c + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
              ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  }
  EXPECT_EQ(error_of(laughs), "repetition limit exceeded");

  // An alias to a tagged record replays it once, not once for its tag and again for its fields.
  std::string tagged = "version: v1\ndeployment: d\nservices:\n";
  // The first service anchors a check with about 1,500 entries, and the other 149 alias it. That
  // this reads shows each alias is counted once.
  for (int i = 0; i < 150; ++i) {
    tagged += "  s" + std::to_string(i) + ":\n    image: {name: x}\n    health:\n      check: ";
    if (i == 0) {
      tagged += "&h {type: tcp, port: 1";
      for (int k = 0; k < 1500; ++k) tagged += ", p" + std::to_string(k) + ": 0";
      tagged += "}\n";
    } else {
      tagged += "*h\n";
    }
  }
  EXPECT_EQ(error_of(tagged), "read");
}

TEST(ReadingRules, TagHandlesExpandNoFurtherThanTheTextsOwnSize) {
  // %TAG maps the handle !e! to the prefix !j, so !e!ob expands to !job.
  EXPECT_EQ(read_deployment_yaml("%TAG !e! !j\n---\n" + service_text("rtype: !e!ob")).services.find("web")->rtype,
            ResourceType::Job);
  // Each use of the handle would keep its 1000-byte prefix once more.
  std::string uses;
  // Each of the 50 uses would expand to about 1,000 bytes, roughly 50,000 bytes in all. The whole
  // text is far smaller, so the expansion is refused.
  for (int i = 0; i < 50; ++i) uses += "!e!x a, ";
  const std::string text = "%TAG !e! !" + std::string(1000, 'p') + "\n---\n" + service_text("capabilities: [" + uses + "]");
  EXPECT_THAT(error_of(text), StartsWith("tag expansion exceeds the size of the document at line 8 column "));
}

TEST(ReadingRules, FirstFailureInDocumentOrderWins) {
  EXPECT_EQ(error_of("version: v1\ndeployment: d\nbogus: 1\nservices: {a: [\n"),
            "unknown field `bogus`, expected one of `version`, `deployment`, `services` at line 3 column 1");
  EXPECT_EQ(error_of("version: v1\ndeployment: d\nservices: {a: {image: {name: x}, privileged: true\n"),
            "did not find expected ',' or '}' at line 4 column 1, while parsing a flow mapping at line 3 column 15");
  EXPECT_EQ(service_error("capabilities: [a"), "did not find expected ',' or ']' at line 7 column 1, while parsing a "
                                               "flow sequence at line 6 column 19");
  // The position counts bytes from zero: the first two lines take 12 + 14 = 26 bytes, so the 0xff
  // byte is at 26.
  EXPECT_EQ(error_of("version: v1\ndeployment: d\n\xff\n"), "invalid leading UTF-8 octet at position 26");
  EXPECT_EQ(error_of("version: v1\ndeployment: d\n]\n").substr(0, 25), "did not find expected key");
  // The key of a pair that the syntax error breaks off stands before the error.
  EXPECT_EQ(error_of("{[1mina}"), "invalid type: sequence, expected field identifier at line 1 column 2");
  // The invalid key comes before the break in the syntax, so its type error is reported.
  EXPECT_EQ(service_error("env: {[a"), "services.web.env: invalid type: sequence, expected a string at line 6 column 11");
  // Here, by contrast, the syntax error is what is reported.
  EXPECT_EQ(service_error("storage: [{[a"), "did not find expected ',' or ']' at line 7 column 1, while parsing a "
                                            "flow sequence at line 6 column 16");
}

TEST(ReadingRules, OnlyOneDocument) {
  std::string spec = "version: v1\ndeployment: d\n";
  constexpr std::string_view kMore = "deserializing from YAML containing more than one document is not supported";
  // An explicit start marker, or an end marker followed by a comment, still gives one document.
  EXPECT_EQ(error_of("---\n" + spec), "read");
  EXPECT_EQ(error_of(spec + "...\n# trailing comment\n"), "read");
  EXPECT_EQ(error_of(spec + "---\n" + spec), kMore);
  // Any second document is refused, whether it is empty or malformed.
  EXPECT_EQ(error_of(spec + "---\n"), kMore);
  EXPECT_EQ(error_of(spec + "--- [\n"), kMore);
  // A reading failure in the first document is reported before the malformed second document.
  EXPECT_EQ(error_of("version: v1\ndeployment: d\nservices: {a: {bogus: 1}}\n--- [\n").substr(0, 34),
            "services.a: unknown field `bogus`,");
}

}  // namespace
}  // namespace orvane::spec
