// The records of a specification and the default of every key.
#include "orvane/spec/records.h"

#include <gtest/gtest.h>

#include "spec_text.h"

namespace orvane::spec {
namespace {

using testing::error_of;
using testing::read_service;
using testing::service_error;

// read_service("") gives a service whose only key is `image: {name: nginx}`, so every other field
// checked below comes from its default. The pull policy is IfNotPresent even though no pull_policy
// is written.
TEST(ServiceSpec, OnlyAnImageNameGivesEveryDefault) {
  ServiceSpec s = read_service("");
  EXPECT_EQ(s.rtype, ResourceType::Service);
  EXPECT_FALSE(s.schedule);
  EXPECT_EQ(s.image, (ImageSpec{"nginx", PullPolicy::IfNotPresent}));
  EXPECT_FALSE(s.resources.cpu);
  EXPECT_FALSE(s.resources.memory);
  EXPECT_TRUE(s.env.empty());
  EXPECT_EQ(s.command, CommandSpec{});
  EXPECT_FALSE(s.command.entrypoint);
  // The two overlay defaults differ only in their third setting: it is true for the service
  // overlay and false for the global one.
  EXPECT_EQ(s.network.overlays.service, (OverlaySettings{true, true, true}));
  EXPECT_EQ(s.network.overlays.global, (OverlaySettings{true, true, false}));
  EXPECT_EQ(s.network.join, (JoinPolicy{JoinMode::Token, JoinScope::Service}));
  EXPECT_TRUE(s.endpoints.empty());
  // The default scale is the Adaptive variant with min 1, max 10, a 30-second cooldown and no
  // targets set. debug_text prints the unset targets as None and the cooldown as Some(30s).
  EXPECT_EQ(s.scale, (ScaleSpec{ScaleSpec::Adaptive{1, 10, Duration{30, 0}, {}}}));
  EXPECT_EQ(debug_text(s.scale),
            "Adaptive { min: 1, max: 10, cooldown: Some(30s), targets: ScaleTargets { cpu: None, memory: None, rps: "
            "None } }");
  EXPECT_TRUE(s.depends.empty());
  // Health has a default even though a `health` key written empty fails with missing `check`. That
  // default holds three unset durations, 3 retries and a Tcp check on port 0.
  EXPECT_EQ(s.health, (HealthSpec{std::nullopt, std::nullopt, std::nullopt, 3, HealthCheck{HealthCheck::Tcp{0}}}));
  EXPECT_TRUE(s.init.steps.empty());
  EXPECT_EQ(s.errors.on_init_failure.action, InitFailureAction::Fail);
  EXPECT_EQ(s.errors.on_panic.action, PanicAction::Restart);
  EXPECT_TRUE(s.devices.empty());
  EXPECT_TRUE(s.storage.empty());
  EXPECT_TRUE(s.capabilities.empty());
  EXPECT_FALSE(s.privileged);
  EXPECT_EQ(s.node_mode, NodeMode::Shared);
  EXPECT_FALSE(s.node_selector);
}

// Each key of a service written with nothing after it, and written as ~.
TEST(ServiceSpec, EmptyValueAndNullWordPerKey) {
  // Each row gives the expected message for a key written with nothing after it and for the same
  // key written as ~. For most keys the empty value reads as an empty record, list or map, while ~
  // is a unit value and fails. Enum keys take the empty text or the word `~` as a variant name.
  // Scale and privileged see a unit value both ways.
  const struct {
    std::string_view key;
    std::string empty;  // "read" when the empty value reads
    std::string null_word;
  } cases[] = {
      {"rtype", "unknown variant ``, expected one of `service`, `job`, `cron`",
       "unknown variant `~`, expected one of `service`, `job`, `cron`"},
      {"schedule", "read", "read"},
      {"image", "missing field `name`", "invalid type: unit value, expected struct ImageSpec"},
      {"resources", "read", "invalid type: unit value, expected struct ResourcesSpec"},
      {"env", "read", "invalid type: unit value, expected a map"},
      {"command", "read", "invalid type: unit value, expected struct CommandSpec"},
      {"network", "read", "invalid type: unit value, expected struct NetworkSpec"},
      {"endpoints", "read", "invalid type: unit value, expected a sequence"},
      {"scale", "invalid type: unit value, expected internally tagged enum ScaleSpec",
       "invalid type: unit value, expected internally tagged enum ScaleSpec"},
      {"depends", "read", "invalid type: unit value, expected a sequence"},
      {"health", "missing field `check`", "invalid type: unit value, expected struct HealthSpec"},
      {"init", "read", "invalid type: unit value, expected struct InitSpec"},
      {"errors", "read", "invalid type: unit value, expected struct ErrorsSpec"},
      {"devices", "read", "invalid type: unit value, expected a sequence"},
      {"storage", "read", "invalid type: unit value, expected a sequence"},
      {"capabilities", "read", "invalid type: unit value, expected a sequence"},
      {"privileged", "invalid type: unit value, expected a boolean", "invalid type: unit value, expected a boolean"},
      {"node_mode", "unknown variant ``, expected one of `shared`, `dedicated`, `exclusive`",
       "unknown variant `~`, expected one of `shared`, `dedicated`, `exclusive`"},
      {"node_selector", "read", "read"},
  };
  // Cuts off the trailing location, since its column shifts with the key's length. "read" has no "
  // at line", so find returns npos and substr keeps the whole text.
  auto message = [](std::string error) { return error.substr(0, error.find(" at line")); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Each failure is prefixed with the path of the key, for example `services.web.rtype: `.
    std::string prefix = "services.web." + std::string(c.key) + ": ";
    std::string head = "version: v1\ndeployment: d\nservices:\n  web:\n";
    // When image itself is tested, its usual line is dropped. The service then never holds two
    // image keys, and the empty or ~ image is the only one.
    std::string image = c.key == "image" ? "" : "    image: {name: x}\n";
    // The same key is written once with nothing after the colon and once with ~, both four spaces
    // in under `web`.
    std::string empty = error_of(head + image + "    " + std::string(c.key) + ":\n");
    std::string null_word = error_of(head + image + "    " + std::string(c.key) + ": ~\n");
    EXPECT_EQ(message(empty), c.empty == "read" ? "read" : prefix + c.empty);
    EXPECT_EQ(message(null_word), c.null_word == "read" ? "read" : prefix + c.null_word);
  }
  // A key left out and a key given empty hold the same value where the empty value reads.
  ServiceSpec defaults = read_service("");
  // Every key from the table whose empty value reads is given here empty. service_text adds the
  // missing final line feed.
  ServiceSpec empties = read_service(
      "resources:\nenv:\ncommand:\nnetwork:\nendpoints:\ndepends:\ninit:\nerrors:\ndevices:\nstorage:\n"
      "capabilities:\nnode_selector:\nschedule:");
  // Equality with the defaults shows that an empty value takes the same default as a key left out,
  // including the unset schedule and node_selector.
  EXPECT_EQ(empties, defaults);
}

// A service name met twice keeps the place of its first entry and the value of its last, so zeta
// stays first with image c. The plain number 80 is read as the name "80".
TEST(ServiceSpec, ServicesMapKeepsDocumentOrderAndTheLaterOfTwoNames) {
  DeploymentSpec spec = read_deployment_yaml(
      "version: v1\ndeployment: d\nservices:\n  zeta:\n    image: {name: a}\n  80:\n    image: {name: b}\n"
      "  zeta:\n    image: {name: c}\n  alpha:\n    image: {name: d}\n");
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& [name, service] : spec.services) seen.emplace_back(name, service.image.name);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"zeta", "c"}, {"80", "b"}, {"alpha", "d"}}));
  // `services:` with nothing after it reads as an empty map, while the ~ below fails.
  EXPECT_TRUE(read_deployment_yaml("version: v1\ndeployment: d\nservices:\n").services.empty());
  // Column 11 is the ~ right after `services: `.
  EXPECT_EQ(error_of("version: v1\ndeployment: d\nservices: ~\n"),
            "services: invalid type: unit value, expected a map at line 3 column 11");
  // An empty service is an empty record and fails on its required image key. Column 7 is just past
  // `  web:`.
  EXPECT_EQ(error_of("version: v1\ndeployment: d\nservices:\n  web:\n"),
            "services.web: missing field `image` at line 4 column 7");
  // Column 8 is the `[` after `  web: `; a sequence is not taken as a ServiceSpec.
  EXPECT_EQ(error_of("version: v1\ndeployment: d\nservices:\n  web: [a]\n"),
            "services.web: invalid type: sequence, expected struct ServiceSpec at line 4 column 8");
  // Values are read as written; validation decides later.
  DeploymentSpec odd = read_deployment_yaml("version: v2\ndeployment: ''\nservices: {c: {rtype: cron, image: {name: x}}}");
  EXPECT_EQ(odd.version, "v2");
  EXPECT_EQ(odd.services.find("c")->rtype, ResourceType::Cron);
}

TEST(ImageAndCommand, KeysAndDefaults) {
  EXPECT_EQ(read_service("").image.pull_policy, PullPolicy::IfNotPresent);
  // An unknown image key is refused and located at the key itself: column 22 is the `t` of `tag`
  // in `    image: {name: x, tag: y}`.
  EXPECT_EQ(testing::error_of(
                "version: v1\ndeployment: d\nservices:\n  web:\n    image: {name: x, tag: y}\n"),
            "services.web.image: unknown field `tag`, expected `name` or `pull_policy` at line 5 column 22");
  // A bare string does not stand in for the image record. Column 12 is where `nginx` starts after
  // `    image: `.
  EXPECT_EQ(error_of("version: v1\ndeployment: d\nservices:\n  web:\n    image: nginx\n"),
            "services.web.image: invalid type: string \"nginx\", expected struct ImageSpec at line 5 column 12");
  // A number as the image name reads, because the scalar 1.0 is taken as text.
  EXPECT_EQ(error_of("version: v1\ndeployment: d\nservices:\n  web:\n    image: {name: 1.0}\n"), "read");
  // Scalars in args are kept as text. An empty entrypoint list is present rather than unset,
  // unlike the default. workdir ~ leaves the workdir unset.
  CommandSpec command = read_service("command: {entrypoint: [], args: [1, true], workdir: ~}").command;
  EXPECT_EQ(command.entrypoint, std::vector<std::string>{});
  EXPECT_EQ(command.args, (std::vector<std::string>{"1", "true"}));
  EXPECT_FALSE(command.workdir);
  EXPECT_EQ(service_error("command: {entrypoint: sh}"),
            "services.web.command.entrypoint: invalid type: string \"sh\", expected a sequence at line 6 column 27");
  EXPECT_EQ(service_error("command: {shell: sh}"),
            "services.web.command: unknown field `shell`, expected one of `entrypoint`, `args`, `workdir` at line 6 "
            "column 15");
  // An integer memory value is kept as the text "512".
  EXPECT_EQ(read_service("resources: {memory: 512}").resources.memory, "512");
}

TEST(DevicesAndSelector, KeysAndDefaults) {
  // Only path is given, so the other three device fields take the defaults true, true and false.
  EXPECT_EQ(read_service("devices: [{path: /dev/fuse}]").devices,
            (std::vector<DeviceSpec>{{"/dev/fuse", true, true, false}}));
  EXPECT_EQ(service_error("devices:\n  -"), "services.web.devices[0]: missing field `path` at line 7 column 8");
  // `yes` is read as a string here, not as a boolean.
  EXPECT_EQ(service_error("devices: [{path: /d, mknod: yes}]"),
            "services.web.devices[0].mknod: invalid type: string \"yes\", expected a boolean at line 6 column 33");
  // An empty map gives a present but empty selector, whereas a key left out leaves node_selector
  // unset.
  EXPECT_EQ(read_service("node_selector: {}").node_selector, NodeSelector{});
  // Of two equal keys in one map, the later value is kept.
  EXPECT_EQ(read_service("node_selector: {prefer_labels: {zone: a, zone: b}}").node_selector,
            (NodeSelector{{}, {{"zone", "b"}}}));
  // A null labels map fails, though leaving labels out reads.
  EXPECT_EQ(service_error("node_selector: {labels: ~}"),
            "services.web.node_selector.labels: invalid type: unit value, expected a map at line 6 column 29");
  EXPECT_EQ(service_error("node_selector: {label: {}}"),
            "services.web.node_selector: unknown field `label`, expected `labels` or `prefer_labels` at line 6 column "
            "21");
}

// Where the overlays record is missing, the settings take the service and global defaults. Once
// overlays is written, an entry left out becomes all false, and a written entry takes true, true,
// false for each setting it omits. For example, `{overlays: {global: {enabled: false}}}` gives the
// service overlay all false and the global one false, true, false.
TEST(NetworkSpec, OverlayDefaultsDependOnWhereARecordIsMissing) {
  const struct {
    std::string_view network;
    OverlaySettings service;
    OverlaySettings global;
  } cases[] = {
      {"{}", {true, true, true}, {true, true, false}},
      {"{join: {mode: open}}", {true, true, true}, {true, true, false}},
      {"{overlays: {global: {enabled: false}}}", {false, false, false}, {false, true, false}},
      {"{overlays: {service: {}}}", {true, true, false}, {false, false, false}},
      {"\n  overlays:", {false, false, false}, {false, false, false}},
      {"\n  overlays:\n    service:", {true, true, false}, {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.network);
    NetworkSpec network = read_service("network: " + std::string(c.network)).network;
    EXPECT_EQ(network.overlays.service, c.service);
    EXPECT_EQ(network.overlays.global, c.global);
  }
  // Giving only the join mode keeps the default Service scope.
  EXPECT_EQ(read_service("network: {join: {mode: open}}").network.join, (JoinPolicy{JoinMode::Open, JoinScope::Service}));
  // overlays written empty reads, as the cases above show, but ~ fails. Column 25 is that ~.
  EXPECT_EQ(service_error("network: {overlays: ~}"),
            "services.web.network.overlays: invalid type: unit value, expected struct OverlayConfig at line 6 column 25");
}

TEST(EndpointSpec, RequiredKeysInOrderAndDefaults) {
  // Port 65535 is accepted, path ~ leaves the path unset, and expose defaults to Internal.
  EXPECT_EQ(read_service("endpoints: [{name: a, protocol: tcp, port: 65535, path: ~}]").endpoints,
            (std::vector<EndpointSpec>{{"a", Protocol::Tcp, 65535, std::nullopt, ExposeType::Internal}}));
  // An empty quoted path is kept as an empty text rather than unset, and port 0 also reads.
  EXPECT_EQ(read_service("endpoints: [{name: a, protocol: tcp, port: 0, path: '', expose: public}]").endpoints[0].path,
            "");
  // A missing key is located at the entry's `{`, column 17.
  EXPECT_EQ(service_error("endpoints: [{name: a, port: 80}]"),
            "services.web.endpoints[0]: missing field `protocol` at line 6 column 17");
  // An empty entry lacks every key, but only name is reported, not protocol or port.
  EXPECT_EQ(service_error("endpoints:\n  -"), "services.web.endpoints[0]: missing field `name` at line 7 column 8");
  // Variant names must be written in lower case. Column 37 is the value HTTP.
  EXPECT_EQ(service_error("endpoints: [{name: a, protocol: HTTP, port: 80}]"),
            "services.web.endpoints[0].protocol: unknown variant `HTTP`, expected one of `http`, `https`, `tcp`, "
            "`udp`, `websocket` at line 6 column 37");
  // display_name gives the capitalised variant name, and to_string gives the lower-case form
  // written in a spec.
  EXPECT_EQ(display_name(Protocol::Websocket), "Websocket");
  EXPECT_EQ(display_name(ExposeType::Public), "Public");
  EXPECT_EQ(to_string(Protocol::Https), "https");
}

TEST(DependsSpec, DefaultsAndTheNullTimeout) {
  // A dependency giving only its service gets condition Healthy, a 300-second timeout and the Fail
  // action. `timeout: ~` leaves the timeout unset instead of taking that default.
  std::vector<DependsSpec> depends =
      read_service("depends:\n  - service: db\n  - {service: cache, timeout: ~, on_timeout: continue}").depends;
  EXPECT_EQ(depends[0], (DependsSpec{"db", DependencyCondition::Healthy, Duration{300, 0}, TimeoutAction::Fail}));
  EXPECT_EQ(depends[1], (DependsSpec{"cache", DependencyCondition::Healthy, std::nullopt, TimeoutAction::Continue}));
  // The capitalised Healthy is refused.
  EXPECT_EQ(service_error("depends: [{service: db, condition: Healthy}]"),
            "services.web.depends[0].condition: unknown variant `Healthy`, expected one of `started`, `healthy`, "
            "`ready` at line 6 column 40");
  // A misspelt key is refused rather than ignored, and the message lists the four accepted keys.
  EXPECT_EQ(service_error("depends: [{service: db, conditon: ready}]"),
            "services.web.depends[0]: unknown field `conditon`, expected one of `service`, `condition`, `timeout`, "
            "`on_timeout` at line 6 column 29");
  // Unlike scale, health checks and storage entries, a dependency has no sequence form.
  EXPECT_EQ(service_error("depends: [[db, healthy, 5s, fail]]"),
            "services.web.depends[0]: invalid type: sequence, expected struct DependsSpec at line 6 column 15");
}

TEST(ErrorsSpec, DefaultsAtEveryLevel) {
  // Errors left out, written empty, written as {} and written with empty inner entries all give
  // the same two default actions.
  for (std::string_view errors : {"", "errors:", "errors: {}", "errors:\n  on_init_failure: {}\n  on_panic:"}) {
    ErrorsSpec e = read_service(errors).errors;
    EXPECT_EQ(e.on_init_failure.action, InitFailureAction::Fail) << errors;
    EXPECT_EQ(e.on_panic.action, PanicAction::Restart) << errors;
  }
  // An action may be written as a YAML tag with no value, `!backoff`, and the keys may come in any
  // order.
  EXPECT_EQ(read_service("errors: {on_panic: {action: isolate}, on_init_failure: {action: !backoff }}").errors,
            (ErrorsSpec{{InitFailureAction::Backoff}, {PanicAction::Isolate}}));
  // fail is an init-failure action but not a panic action.
  EXPECT_EQ(service_error("errors: {on_panic: {action: fail}}"),
            "services.web.errors.on_panic.action: unknown variant `fail`, expected one of `restart`, `shutdown`, "
            "`isolate` at line 6 column 33");
  EXPECT_EQ(service_error("errors: {on_failure: {}}"),
            "services.web.errors: unknown field `on_failure`, expected `on_init_failure` or `on_panic` at line 6 "
            "column 14");
  // A repeated key is refused even when both values agree. Column 24 is the `{` of the on_panic
  // record.
  EXPECT_EQ(service_error("errors: {on_panic: {action: restart, action: restart}}"),
            "services.web.errors.on_panic: duplicate field `action` at line 6 column 24");
  // on_init_failure ~ fails, unlike the empty inner entries read above.
  EXPECT_EQ(service_error("errors: {on_init_failure: ~}"),
            "services.web.errors.on_init_failure: invalid type: unit value, expected struct InitFailurePolicy at line 6 "
            "column 31");
}

}  // namespace
}  // namespace orvane::spec
