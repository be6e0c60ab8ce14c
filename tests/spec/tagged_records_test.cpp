// Scaling, health checks and storage entries: tagged records read in two stages.
#include <gtest/gtest.h>

#include "orvane/spec/records.h"
#include "spec_text.h"

namespace orvane::spec {
namespace {

using testing::read_service;
using testing::service_error;

// Stage-two failures carry the location of the record around the tagged one: for `scale` the
// service (line 5, column 5), for a storage entry the storage list (without the entry's index).
std::string scale_error(std::string_view scale) {
  std::string e = service_error("scale: " + std::string(scale));
  return e;
}

// Shows what reads: the mode tag in any position, and min above max left for later checks. Targets
// may be a list filled by position, and integer keys 0 and 1 name min and max by index. Extra keys
// under manual are ignored. In the sequence form, the first item names the variant and the rest
// fill its fields in order.
TEST(ScaleSpec, Variants) {
  const struct {
    std::string_view written;
    ScaleSpec value;
  } read[] = {
      {"{mode: fixed, replicas: 3}", {ScaleSpec::Fixed{3}}},
      {"{replicas: 0, mode: fixed}", {ScaleSpec::Fixed{0}}},
      {"{mode: adaptive, min: 2, max: 5}", {ScaleSpec::Adaptive{2, 5, std::nullopt, {}}}},
      {"{mode: adaptive, min: 5, max: 2, cooldown: ~, targets: {cpu: 70}}",
       {ScaleSpec::Adaptive{5, 2, std::nullopt, {70, std::nullopt, std::nullopt}}}},
      {"{mode: adaptive, min: 1, max: 2, targets: {}}", {ScaleSpec::Adaptive{1, 2, std::nullopt, {}}}},
      {"{mode: adaptive, min: 1, max: 2, targets: [1, ~, 3]}", {ScaleSpec::Adaptive{1, 2, std::nullopt, {1, {}, 3}}}},
      {"{mode: adaptive, 0: 1, 1: 2}", {ScaleSpec::Adaptive{1, 2, std::nullopt, {}}}},
      {"{mode: manual, min: 5, max: 7, replicas: 2, ~: [x]}", {ScaleSpec::Manual{}}},
      {"[fixed, 3]", {ScaleSpec::Fixed{3}}},
      {"[adaptive, 1, 10, 30s, {cpu: 70}]", {ScaleSpec::Adaptive{1, 10, Duration{30, 0}, {70, {}, {}}}}},
      {"[manual]", {ScaleSpec::Manual{}}},
  };
  for (const auto& c : read) {
    EXPECT_EQ(read_service("scale: " + std::string(c.written)).scale, c.value) << c.written;
  }
  // Duration{1, 500'000'000} is one second and 500,000,000 nanoseconds, printed as 1.5s.
  EXPECT_EQ(debug_text(ScaleSpec{ScaleSpec::Adaptive{1, 10, Duration{1, 500'000'000}, {70, {}, {}}}}),
            "Adaptive { min: 1, max: 10, cooldown: Some(1.5s), targets: ScaleTargets { cpu: Some(70), memory: None, "
            "rps: None } }");
  // A variant with fields prints them by name; Manual has none and prints only its name.
  EXPECT_EQ(debug_text(ScaleSpec{ScaleSpec::Fixed{3}}), "Fixed { replicas: 3 }");
  EXPECT_EQ(debug_text(ScaleSpec{ScaleSpec::Manual{}}), "Manual");
}

TEST(ScaleSpec, Failures) {
  const std::string at_service = " at line 5 column 5";
  // Each row pairs a written scale value with its full message. Index keys count from 0 up to
  // below the variant's field count, which is 4 for Adaptive. An index and a name for the same
  // field, such as 0 and replicas under fixed, count as a duplicate. The sequence forms state the
  // element count each variant expects.
  const struct {
    // Stage-one messages keep the scale path. Column 12 is the scale value after `    scale: ` and
    // column 19 is the mode value. For the 20-digit replicas, which the message gives as u128,
    // column 36 is the value itself.
    std::string_view written;
    // A tag on any value fails in stage one at that value, column 23 for `!x 1`, before the mode
    // is seen. An unknown mode, at column 32 in `{replicas: x, mode: nope}`, is reported instead
    // of the bad replicas x.
    std::string error;
  } cases[] = {
      {"{mode: fixed}", "services.web: missing field `replicas`" + at_service},
      {"{mode: adaptive, min: 2}", "services.web: missing field `max`" + at_service},
      {"{mode: adaptive, min: 1, max: 2, step: 1}",
       "services.web: unknown field `step`, expected one of `min`, `max`, `cooldown`, `targets`" + at_service},
      {"{mode: fixed, replicas: 1, min: 1}", "services.web: unknown field `min`, expected `replicas`" + at_service},
      {"{mode: adaptive, min: 1, max: 2, targets: {cpu: 300}}",
       "services.web: invalid value: integer `300`, expected u8" + at_service},
      {"{mode: adaptive, min: 1, max: 2, targets: {gpu: 50}}",
       "services.web: unknown field `gpu`, expected one of `cpu`, `memory`, `rps`" + at_service},
      {"{mode: adaptive, min: 1, max: 2, targets: ~}",
       "services.web: invalid type: unit value, expected struct ScaleTargets" + at_service},
      {"{mode: adaptive, min: -1, max: 2}", "services.web: invalid value: integer `-1`, expected u32" + at_service},
      {"{mode: adaptive, min: ~, max: 2}", "services.web: invalid type: unit value, expected u32" + at_service},
      {"{mode: adaptive, min: '1', max: 2}", "services.web: invalid type: string \"1\", expected u32" + at_service},
      {"{mode: adaptive, 4: 1}", "services.web: invalid value: integer `4`, expected field index 0 <= i < 4" + at_service},
      {"{mode: adaptive, true: 1}", "services.web: invalid type: boolean `true`, expected field identifier" + at_service},
      {"{mode: fixed, replicas: 1, replicas: 1}", "services.web: duplicate field `replicas`" + at_service},
      {"{mode: fixed, 0: 1, replicas: 1}", "services.web: duplicate field `replicas`" + at_service},
      {"[adaptive, 1]", "services.web: invalid length 1, expected struct variant ScaleSpec::Adaptive with 4 elements" +
                            at_service},
      {"[fixed]", "services.web: invalid length 0, expected struct variant ScaleSpec::Fixed with 1 element" + at_service},
      {"[manual, 1]", "services.web: invalid length 1, expected 0 elements in sequence" + at_service},
      {"[fixed, 1, 2]", "services.web: invalid length 2, expected 1 element in sequence" + at_service},
      // Stage one: located at the scale node or its tag value.
      {"{mode: Adaptive}",
       "services.web.scale.mode: unknown variant `Adaptive`, expected one of `adaptive`, `fixed`, `manual` at line 6 "
       "column 19"},
      {"{min: 1, max: 2}", "services.web.scale: missing field `mode` at line 6 column 12"},
      {"{mode: fixed, mode: fixed}", "services.web.scale: duplicate field `mode` at line 6 column 12"},
      {"{mode: [fixed]}", "services.web.scale.mode: invalid type: sequence, expected variant identifier at line 6 "
                          "column 19"},
      {"[]", "services.web.scale: missing field `mode` at line 6 column 12"},
      {"adaptive",
       "services.web.scale: invalid type: string \"adaptive\", expected internally tagged enum ScaleSpec at line 6 "
       "column 12"},
      {"!fixed", "services.web.scale: invalid type: enum, expected internally tagged enum ScaleSpec at line 6 column 12"},
      {"{mode: fixed, replicas: 99999999999999999999}",
       "services.web.scale.replicas: invalid type: integer `99999999999999999999` as u128, expected any value at line "
       "6 column 36"},
      {"{mode: fixed, 99999999999999999999: 1}",
       "services.web.scale: invalid type: integer `99999999999999999999` as u128, expected a type tag `mode` or any "
       "other value at line 6 column 26"},
      // The tag's failure wins over anything wrong before it; a missing tag comes last.
      {"{replicas: x, mode: nope}",
       "services.web.scale.mode: unknown variant `nope`, expected one of `adaptive`, `fixed`, `manual` at line 6 "
       "column 32"},
      {"{replicas: !x 1, mode: fixed}",
       "services.web.scale.replicas: untagged and internally tagged enums do not support enum input at line 6 column "
       "23"},
  };
  // Every message is compared whole, location included.
  for (const auto& c : cases) EXPECT_EQ(scale_error(c.written), c.error) << c.written;
}

// Extra keys such as host, shell and the integer key 5 are passed over. expect_status defaults to
// 200 when left out, including in the sequence form `[http, /h]`.
TEST(HealthCheck, VariantsAndTheirDefaults) {
  const struct {
    std::string_view check;
    HealthCheck value;
  } read[] = {
      {"{type: tcp, port: 8080, host: x}", {HealthCheck::Tcp{8080}}},
      {"{type: http, url: /health}", {HealthCheck::Http{"/health", 200}}},
      {"{type: http, url: /health, expect_status: 204}", {HealthCheck::Http{"/health", 204}}},
      {"{type: command, command: true-ish, shell: sh}", {HealthCheck::Command{"true-ish"}}},
      {"{type: tcp, port: 1, 5: x}", {HealthCheck::Tcp{1}}},
      {"[tcp, 8080]", {HealthCheck::Tcp{8080}}},
      {"[http, /h]", {HealthCheck::Http{"/h", 200}}},
  };
  for (const auto& c : read) {
    EXPECT_EQ(read_service("health: {check: " + std::string(c.check) + "}").health.check, c.value) << c.check;
  }
  // Durations are written as 5s, 1m and 2m30s. HealthSpec lists start_grace, interval and timeout
  // in that order, so 2m30s becomes Duration{150, 0}, 1m becomes Duration{60, 0} and 5s becomes
  // Duration{5, 0}. retries 0 is accepted.
  HealthSpec h = read_service("health:\n  timeout: 5s\n  interval: 1m\n  start_grace: 2m30s\n  retries: 0\n  check: "
                              "{type: tcp, port: 1}")
                     .health;
  EXPECT_EQ(h, (HealthSpec{Duration{150, 0}, Duration{60, 0}, Duration{5, 0}, 0, {HealthCheck::Tcp{1}}}));

  // Stage-two failures are located at the health record (line 6, column 13).
  const std::string at_health = " at line 6 column 13";
  // Unlike the integer key 5 read above, a null key fails as a field identifier. [http, /h, 200,
  // x] has one element more than the two that Http takes after the tag.
  const struct {
    std::string_view check;
    std::string error;
  } refused[] = {
      {"{type: http, url: /h, expect_status: ~}", "services.web.health: invalid type: unit value, expected u16" + at_health},
      {"{type: http, url: /h, expect_status: 70000}",
       "services.web.health: invalid value: integer `70000`, expected u16" + at_health},
      {"{type: tcp, url: /h}", "services.web.health: missing field `port`" + at_health},
      {"{type: tcp, port: '8080'}", "services.web.health: invalid type: string \"8080\", expected u16" + at_health},
      {"{type: http, url: 8080}", "services.web.health: invalid type: integer `8080`, expected a string" + at_health},
      {"{type: tcp, port: 1, port: 2}", "services.web.health: duplicate field `port`" + at_health},
      {"{type: tcp, port: 1, ~: x}", "services.web.health: invalid type: unit value, expected field identifier" + at_health},
      {"[command]",
       "services.web.health: invalid length 0, expected struct variant HealthCheck::Command with 1 element" + at_health},
      {"[http, /h, 200, x]", "services.web.health: invalid length 3, expected 2 elements in sequence" + at_health},
      {"{type: TCP}",
       "services.web.health.check.type: unknown variant `TCP`, expected one of `tcp`, `http`, `command` at line 6 "
       "column 28"},
      {"{port: 1}", "services.web.health.check: missing field `type` at line 6 column 21"},
      {"~", "services.web.health.check: invalid type: unit value, expected internally tagged enum HealthCheck at line "
            "6 column 21"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(service_error("health: {check: " + std::string(c.check) + "}"), c.error) << c.check;
  }
  // An unknown health key gets a message listing the five accepted keys. Column 14 is the key.
  EXPECT_EQ(service_error("health: {retry: 1, check: {type: tcp, port: 1}}"),
            "services.web.health: unknown field `retry`, expected one of `start_grace`, `interval`, `timeout`, "
            "`retries`, `check` at line 6 column 14");
  // retries is an ordinary health field outside the tagged check, so its failure keeps the full
  // path and the value's column, 23.
  EXPECT_EQ(service_error("health: {retries: ~, check: {type: tcp, port: 1}}"),
            "services.web.health.retries: invalid type: unit value, expected u32 at line 6 column 23");
}

// The type tag may follow the other keys, integer keys 0 and 1 name source and target, and a
// quoted '8080' stays text. tier defaults to Local and may be a word or a one-key map such as
// {cached: ~} or {1: {}}, where index 1 is cached. mode 0o1777 is octal for 1023, plain 1777 is
// decimal, and mode ~ leaves the mode unset.
TEST(StorageSpec, Variants) {
  const struct {
    std::string_view entry;
    StorageSpec value;
  } read[] = {
      {"{type: bind, source: /srv, target: /data}", {StorageSpec::Bind{"/srv", "/data", false}}},
      {"{source: /srv, target: /data, type: bind}", {StorageSpec::Bind{"/srv", "/data", false}}},
      {"{type: bind, 0: '8080', 1: /d}", {StorageSpec::Bind{"8080", "/d", false}}},
      {"{type: named, name: v, target: /d}", {StorageSpec::Named{"v", "/d", false, StorageTier::Local}}},
      {"{type: named, name: v, target: /d, tier: network}", {StorageSpec::Named{"v", "/d", false, StorageTier::Network}}},
      {"{type: named, name: v, target: /d, tier: {cached: ~}}", {StorageSpec::Named{"v", "/d", false, StorageTier::Cached}}},
      {"{type: named, name: v, target: /d, tier: {1: {}}}", {StorageSpec::Named{"v", "/d", false, StorageTier::Cached}}},
      {"{type: anonymous, target: /c}", {StorageSpec::Anonymous{"/c", StorageTier::Local}}},
      {"{type: tmpfs, target: /t, size: 64m, mode: 0o1777}", {StorageSpec::Tmpfs{"/t", "64m", 1023}}},
      {"{type: tmpfs, target: /t, size: '64', mode: 1777}", {StorageSpec::Tmpfs{"/t", "64", 1777}}},
      {"{type: tmpfs, target: /t, mode: ~}", {StorageSpec::Tmpfs{"/t", std::nullopt, std::nullopt}}},
      {"{type: s3, bucket: b, target: /s}", {StorageSpec::S3{"b", {}, "/s", false, {}, {}}}},
      {"[bind, /host, /data]", {StorageSpec::Bind{"/host", "/data", false}}},
      {"[anonymous, /cache]", {StorageSpec::Anonymous{"/cache", StorageTier::Local}}},
  };
  // Each entry is the only item of a flow list, so storage.at(0) is that entry.
  for (const auto& c : read) {
    EXPECT_EQ(read_service("storage: [" + std::string(c.entry) + "]").storage.at(0), c.value) << c.entry;
  }
}

TEST(StorageSpec, Failures) {
  // Stage-two failures carry the storage list's location: path without index, list position.
  const std::string at_list = " at line 6 column 14";
  // Stage-two messages drop the entry index and use `services.web.storage` at column 14, the `[`
  // after `    storage: `. An unquoted 64 is not a size text, and 01777 is refused as a string
  // rather than read as octal. 4294967296 is one past the largest u32. A quoted '0' is a name, not
  // an index.
  const struct {
    // tier accepts only a word or a map with exactly one key, naming a variant by name or by an
    // index below 3. A cached tier holds nothing, so a value of 5 fails as expected unit.
    std::string_view entry;
    // Stage-one rows keep the index: column 15 is the entry and column 22 its type value. A bad
    // variant in the first type key is reported before the repeated key. A tag inside a nested
    // value fails at that value, column 40, with its full path.
    std::string error;
  } cases[] = {
      {"{type: s3, target: /s}", "services.web.storage: missing field `bucket`" + at_list},
      {"{type: s3}", "services.web.storage: missing field `bucket`" + at_list},
      {"{type: tmpfs, target: /t, size: 64}",
       "services.web.storage: invalid type: integer `64`, expected a string" + at_list},
      {"{type: tmpfs, target: /t, mode: 01777}",
       "services.web.storage: invalid type: string \"01777\", expected u32" + at_list},
      {"{type: tmpfs, target: /t, mode: 4294967296}",
       "services.web.storage: invalid value: integer `4294967296`, expected u32" + at_list},
      {"{type: tmpfs, target: /t, mode: -1}", "services.web.storage: invalid value: integer `-1`, expected u32" + at_list},
      {"{type: bind, source: 8080, target: /d}",
       "services.web.storage: invalid type: integer `8080`, expected a string" + at_list},
      {"{type: bind, source: /s, target: /d, tier: local}",
       "services.web.storage: unknown field `tier`, expected one of `source`, `target`, `readonly`" + at_list},
      {"{type: anonymous, target: /d, readonly: true}",
       "services.web.storage: unknown field `readonly`, expected `target` or `tier`" + at_list},
      {"{type: bind, 3: x}", "services.web.storage: invalid value: integer `3`, expected field index 0 <= i < 3" + at_list},
      {"{type: bind, '0': x}",
       "services.web.storage: unknown field `0`, expected one of `source`, `target`, `readonly`" + at_list},
      {"{type: bind, source: /s, target: /d, readonly: ~}",
       "services.web.storage: invalid type: unit value, expected a boolean" + at_list},
      {"{type: named, name: v, target: /d, tier: Network}",
       "services.web.storage: unknown variant `Network`, expected one of `local`, `cached`, `network`" + at_list},
      {"{type: named, name: v, target: /d, tier: ~}",
       "services.web.storage: invalid type: unit value, expected string or map" + at_list},
      {"{type: named, name: v, target: /d, tier: 1}",
       "services.web.storage: invalid type: integer `1`, expected string or map" + at_list},
      {"{type: named, name: v, target: /d, tier: {cached: 5}}",
       "services.web.storage: invalid type: integer `5`, expected unit" + at_list},
      {"{type: named, name: v, target: /d, tier: {}}",
       "services.web.storage: invalid value: map, expected map with a single key" + at_list},
      {"{type: named, name: v, target: /d, tier: {7: ~}}",
       "services.web.storage: invalid value: integer `7`, expected variant index 0 <= i < 3" + at_list},
      {"[s3, b]", "services.web.storage: invalid length 2, expected struct variant StorageSpec::S3 with 6 elements" +
                      at_list},
      {"[bind, /host]",
       "services.web.storage: invalid length 1, expected struct variant StorageSpec::Bind with 3 elements" + at_list},
      {"[bind, /a, /b, true, x]", "services.web.storage: invalid length 4, expected 3 elements in sequence" + at_list},
      // Stage one.
      {"[]", "services.web.storage[0]: missing field `type` at line 6 column 15"},
      {"{type: Bind}",
       "services.web.storage[0].type: unknown variant `Bind`, expected one of `bind`, `named`, `anonymous`, `tmpfs`, "
       "`s3` at line 6 column 22"},
      {"{type: 1}", "services.web.storage[0].type: unknown variant `1`, expected one of `bind`, `named`, `anonymous`, "
                    "`tmpfs`, `s3` at line 6 column 22"},
      {"{type: nfs, type: bind}",
       "services.web.storage[0].type: unknown variant `nfs`, expected one of `bind`, `named`, `anonymous`, `tmpfs`, "
       "`s3` at line 6 column 22"},
      {"{type: bind, type: bind}", "services.web.storage[0]: duplicate field `type` at line 6 column 15"},
      {"bind", "services.web.storage[0]: invalid type: string \"bind\", expected internally tagged enum StorageSpec at "
               "line 6 column 15"},
      {"{type: bind, source: {a: !t x}, target: /d}",
       "services.web.storage[0].source.a: untagged and internally tagged enums do not support enum input at line 6 "
       "column 40"},
  };
  for (const auto& c : cases) EXPECT_EQ(service_error("storage: [" + std::string(c.entry) + "]"), c.error) << c.entry;
  EXPECT_EQ(service_error("storage:\n  - ~"),
            "services.web.storage[0]: invalid type: unit value, expected internally tagged enum StorageSpec at line 7 "
            "column 9");
}

}  // namespace
}  // namespace orvane::spec
