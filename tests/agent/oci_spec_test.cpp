/*
 * Tests how build_oci_spec turns a service spec and its prepared volume paths into an ordered OCI
 * config document, and how check_storage_entries and the two volume-key helpers behave. The
 * fixture sets the environment variable that $E: references resolve against, and unsets it
 * afterwards. The builder is called with its real inputs and the results are compared as ordered
 * JSON, so member order is checked as well as values. Storage cases also check the exact
 * InvalidSpec text that comes back for unprepared volumes and for refused values.
 */
#include "orvane/agent/oci_spec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/agent/agent_error.h"
#include "log_capture.h"

namespace orvane::agent {
namespace {

namespace fx = orvane::registry::fixtures;
using json = nlohmann::ordered_json;
using ::testing::HasSubstr;

// Covers all five storage kinds plus entrypoint, args, workdir and a $E: reference, so one
// document exercises most of the builder.
spec::ServiceSpec rich_service() {
  spec::ServiceSpec s;
  s.image.name = "registry.example/web:1";
  s.env = {{"REGION", "$E:ORVANE_TEST_OCI_REGION"}};
  s.command.entrypoint = std::vector<std::string>{"/app/server"};
  s.command.args = std::vector<std::string>{"--port", "8080"};
  s.command.workdir = "/srv";
  s.storage = {
      {spec::StorageBind{"/host/config", "/etc/app", true}},
      {spec::StorageNamed{"data", "/var/lib/data", false, spec::StorageTier::Local}},
      {spec::StorageAnonymous{"/var/cache/app", spec::StorageTier::Local}},
      {spec::StorageTmpfs{"/tmp", "64m", 511}},
      {spec::StorageS3{"media", "site/img", "/media", true, "https://s3.example", "creds"}},
  };
  return s;
}

// The keys match what the key helpers produce. anonymous_volume_key("/var/cache/app") gives
// "_anon_var_cache_app", and s3_volume_key("media", "site/img") gives "_s3_media_site/img",
// keeping the slash.
const VolumePaths kRichPaths = {
    {"data", "/vol/data"},
    {"_anon_var_cache_app", "/vol/_anon/web-3-01abc"},
    {"_s3_media_site/img", "/vol/s3mounts/media_site_img"},
};

// The expected document for rich_service and kRichPaths. Five fixed mounts come first, followed by
// the storage mounts in spec order, each with rbind and ro or rw taken from its read-only flag.
constexpr const char* kRichDocument = R"({
  "ociVersion": "1.0.2",
  "process": {
    "terminal": false,
    "user": {"uid": 0, "gid": 0},
    "args": ["/app/server", "--port", "8080"],
    "env": [
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
      "TERM=xterm",
      "REGION=north"
    ],
    "cwd": "/srv",
    "capabilities": {
      "bounding": ["CAP_AUDIT_WRITE", "CAP_KILL", "CAP_NET_BIND_SERVICE"],
      "effective": ["CAP_AUDIT_WRITE", "CAP_KILL", "CAP_NET_BIND_SERVICE"],
      "inheritable": ["CAP_AUDIT_WRITE", "CAP_KILL", "CAP_NET_BIND_SERVICE"],
      "permitted": ["CAP_AUDIT_WRITE", "CAP_KILL", "CAP_NET_BIND_SERVICE"],
      "ambient": ["CAP_AUDIT_WRITE", "CAP_KILL", "CAP_NET_BIND_SERVICE"]
    },
    "rlimits": [{"type": "RLIMIT_NOFILE", "hard": 1024, "soft": 1024}],
    "noNewPrivileges": true
  },
  "root": {"path": "rootfs", "readonly": false},
  "hostname": "web-rep-3",
  "mounts": [
    {"destination": "/proc", "type": "proc", "source": "proc"},
    {"destination": "/dev", "type": "tmpfs", "source": "tmpfs",
     "options": ["nosuid", "strictatime", "mode=755", "size=65536k"]},
    {"destination": "/dev/pts", "type": "devpts", "source": "devpts",
     "options": ["nosuid", "noexec", "newinstance", "ptmxmode=0666", "mode=0620"]},
    {"destination": "/dev/shm", "type": "tmpfs", "source": "shm",
     "options": ["nosuid", "noexec", "nodev", "mode=1777", "size=65536k"]},
    {"destination": "/sys", "type": "sysfs", "source": "sysfs", "options": ["nosuid", "noexec", "nodev", "ro"]},
    {"destination": "/etc/app", "type": "none", "source": "/host/config", "options": ["rbind", "ro"]},
    {"destination": "/var/lib/data", "type": "none", "source": "/vol/data", "options": ["rbind", "rw"]},
    {"destination": "/var/cache/app", "type": "none", "source": "/vol/_anon/web-3-01abc", "options": ["rbind", "rw"]},
    {"destination": "/tmp", "type": "tmpfs", "source": "tmpfs", "options": ["nosuid", "nodev", "size=64m", "mode=777"]},
    {"destination": "/media", "type": "none", "source": "/vol/s3mounts/media_site_img", "options": ["rbind", "ro"]}
  ],
  "annotations": {},
  "linux": {
    "resources": {"devices": []},
    "cgroupsPath": "/orvane/web-3",
    "namespaces": [{"type": "pid"}, {"type": "ipc"}, {"type": "uts"}, {"type": "mount"}, {"type": "network"}],
    "maskedPaths": [
      "/proc/acpi", "/proc/asound", "/proc/kcore", "/proc/keys", "/proc/latency_stats",
      "/proc/timer_list", "/proc/timer_stats", "/proc/sched_debug", "/sys/firmware", "/proc/scsi"
    ],
    "readonlyPaths": ["/proc/bus", "/proc/fs", "/proc/irq", "/proc/sys", "/proc/sysrq-trigger"]
  }
})";

// Replica 3 of web gives the hostname web-rep-3 in the expected document.
const ContainerId kWeb3{"web", 3};

// Passes an empty cgroups path, and documents built this way carry no cgroupsPath member.
json build(const spec::ServiceSpec& s, const VolumePaths& paths = {}) { return build_oci_spec(kWeb3, s, paths, ""); }

// Returns the message of the InvalidSpec error the builder throws. If a document is built instead,
// it records a failure and returns an empty string.
std::string invalid_spec_text(const spec::ServiceSpec& s, const VolumePaths& paths = {}) {
  try {
    build(s, paths);
  } catch (const AgentError& e) {
    EXPECT_EQ(e.kind(), AgentError::Kind::InvalidSpec);
    return e.what();
  }
  ADD_FAILURE() << "built a document";
  return {};
}

class BuildOciSpecTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("ORVANE_TEST_OCI_REGION", "north", 1); }
  void TearDown() override { ::unsetenv("ORVANE_TEST_OCI_REGION"); }
};

TEST_F(BuildOciSpecTest, WritesTheWholeDocumentInItsMemberOrder) {
  // dump(2) on both sides compares the JSON text, so a member out of order fails the test even
  // when the values match.
  const json document = build_oci_spec(kWeb3, rich_service(), kRichPaths, "/orvane/web-3");
  EXPECT_EQ(document.dump(2), json::parse(kRichDocument).dump(2));
}

TEST_F(BuildOciSpecTest, OnlyCommandEnvPrivilegedAndStorageReachTheDocument) {
  const json plain = build(rich_service(), kRichPaths);
  EXPECT_FALSE(plain["linux"].contains("cgroupsPath"));

  spec::ServiceSpec extras = rich_service();
  // Resources, devices, capabilities and pull policy leave the document unchanged.
  extras.resources = {2.0, "512Mi"};
  extras.devices = {{"/dev/fuse", true, true, true}};
  extras.capabilities = {"CAP_SYS_ADMIN"};
  extras.image.pull_policy = spec::PullPolicy::Never;
  EXPECT_EQ(build(extras, kRichPaths), plain);

  spec::ServiceSpec privileged = rich_service();
  privileged.privileged = true;
  json expected = plain;
  // privileged changes nothing except noNewPrivileges.
  expected["process"]["noNewPrivileges"] = false;
  EXPECT_EQ(build(privileged, kRichPaths), expected);
}

TEST_F(BuildOciSpecTest, CommandLineFromEntrypointAndArgs) {
  using Words = std::vector<std::string>;
  using List = std::optional<Words>;
  const struct {
    List entrypoint;
    List args;
    Words expected;
  } cases[] = {
      {std::nullopt, std::nullopt, {"/bin/sh"}},
      {std::nullopt, Words{}, {"/bin/sh"}},
      {std::nullopt, Words{"-c", "run"}, {"-c", "run"}},
      {Words{"/app/server"}, std::nullopt, {"/app/server"}},
      {Words{"/app/server"}, Words{"--port", "8080"}, {"/app/server", "--port", "8080"}},
      {Words{}, std::nullopt, {}},
      {Words{}, Words{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.expected));
    spec::ServiceSpec s;
    s.command.entrypoint = c.entrypoint;
    s.command.args = c.args;
    const json document = build(s);
    EXPECT_EQ(document["process"]["args"], json(c.expected));
    EXPECT_EQ(document["process"]["cwd"], "/");
  }
}

TEST_F(BuildOciSpecTest, FixedEnvironmentComesFirstAndIsNotMerged) {
  spec::ServiceSpec s;
  s.env = {{"PATH", "/opt/bin"}};
  // The user's PATH is appended after the fixed PATH and TERM rather than replacing them.
  EXPECT_EQ(build(s)["process"]["env"],
            json({"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "TERM=xterm", "PATH=/opt/bin"}));
}

TEST_F(BuildOciSpecTest, TmpfsOptionsFromSizeAndOctalMode) {
  const struct {
    std::optional<std::string> size;
    std::optional<std::uint32_t> mode;
    json options;
  } cases[] = {
      {std::nullopt, std::nullopt, {"nosuid", "nodev"}},      {"64m", 511, {"nosuid", "nodev", "size=64m", "mode=777"}},
      {std::nullopt, 1777, {"nosuid", "nodev", "mode=3361"}}, {std::nullopt, 0, {"nosuid", "nodev", "mode=0"}},
      {"50%", std::nullopt, {"nosuid", "nodev", "size=50%"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.dump());
    spec::ServiceSpec s;
    s.storage = {{spec::StorageTmpfs{"/scratch", c.size, c.mode}}, {spec::StorageBind{"/h", "/c", false}}};
    const json mounts = build(s)["mounts"];
    // The five fixed mounts fill indices 0 to 4, so the tmpfs lands at 5 and the bind at 6. A bind
    // that is not read-only gets rw.
    ASSERT_EQ(mounts.size(), 7u);
    EXPECT_EQ(mounts[5]["destination"], "/scratch");
    EXPECT_EQ(mounts[5]["options"], c.options);
    EXPECT_EQ(mounts[6]["destination"], "/c");
    EXPECT_EQ(mounts[6]["options"], json({"rbind", "rw"}));
  }
}

TEST_F(BuildOciSpecTest, AVolumeThatWasNotPreparedFails) {
  const struct {
    spec::StorageSpec entry;
    std::string text;
  } cases[] = {
      {{spec::StorageNamed{"data", "/d", false, spec::StorageTier::Local}}, "volume 'data' not prepared"},
      {{spec::StorageAnonymous{"/var/cache", spec::StorageTier::Local}},
       "anonymous volume for '/var/cache' not prepared"},
      {{spec::StorageS3{"media", std::nullopt, "/m", false, std::nullopt, std::nullopt}},
       "S3 mount for 'media' not prepared"},
      // Prepared under the key of another prefix only.
      {{spec::StorageS3{"media", "img", "/m", false, std::nullopt, std::nullopt}}, "S3 mount for 'media' not prepared"},
  };
  // Keys match only exactly. "_anon_var" and "_s3_media_x" are close to the needed keys
  // "_anon_var_cache" and "_s3_media_" or "_s3_media_img", but they do not count.
  const VolumePaths unrelated = {{"other", "/vol/other"}, {"_anon_var", "/vol/a"}, {"_s3_media_x", "/vol/s3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    spec::ServiceSpec s;
    s.storage = {c.entry};
    EXPECT_EQ(invalid_spec_text(s, unrelated), "Invalid spec: " + c.text);
  }
}

TEST_F(BuildOciSpecTest, AnUnresolvableEnvironmentFailsBeforeTheVolumes) {
  ::unsetenv("ORVANE_TEST_OCI_REGION");
  // No volume paths are supplied, yet the environment error is the one reported, which shows the
  // environment is resolved first.
  EXPECT_EQ(invalid_spec_text(rich_service()),
            "Invalid spec: environment variable resolution failed: environment variable 'ORVANE_TEST_OCI_REGION' "
            "referenced by $E:ORVANE_TEST_OCI_REGION is not set");
}

TEST(VolumeKeys, FollowTheTargetAndTheBucket) {
  const struct {
    std::string target;
    std::string key;
  } anonymous[] = {{"/var/lib/data", "_anon_var_lib_data"},
                   {"//a/b/", "_anon_a_b_"},
                   {"/a_b", "_anon_a_b"},
                   {"rel/x", "_anon_rel_x"},
                   {"/", "_anon_"}};
  // Leading slashes are dropped, the remaining slashes become underscores, and "_anon_" goes in
  // front. For example, "//a/b/" becomes "a/b/", then "a_b_", then "_anon_a_b_".
  for (const auto& c : anonymous) EXPECT_EQ(anonymous_volume_key(c.target), c.key) << c.target;
  // The S3 key is "_s3_" plus the bucket, "_", and the prefix. A missing prefix leaves the key
  // ending in "_".
  EXPECT_EQ(s3_volume_key("media", std::nullopt), "_s3_media_");
  EXPECT_EQ(s3_volume_key("media", "img"), "_s3_media_img");
}

spec::ServiceSpec with_entry(spec::StorageSpec entry) {
  spec::ServiceSpec s;
  s.storage = {std::move(entry)};
  return s;
}

spec::StorageSpec s3(std::string bucket, std::optional<std::string> prefix = std::nullopt,
                     std::optional<std::string> endpoint = std::nullopt) {
  // Fixes the target at "/m", which is why every S3 message ends "for '/m'".
  return {spec::StorageS3{std::move(bucket), std::move(prefix), "/m", false, std::move(endpoint), std::nullopt}};
}

// Fixes the target at "/t", which appears in every tmpfs message.
spec::StorageSpec tmpfs(std::string size) { return {spec::StorageTmpfs{"/t", std::move(size), std::nullopt}}; }

TEST(CheckStorageEntries, AcceptsSafeValues) {
  const std::string bucket63(63, 'a');
  const spec::StorageSpec accepted[] = {
      tmpfs("65536"),
      tmpfs("64k"),
      tmpfs("64m"),
      tmpfs("1g"),
      tmpfs("50%"),
      s3("abc"),
      s3(bucket63),
      s3("my.bucket-01"),
      s3("1.2.3"),
      s3("1.2.3.4.5"),
      s3("media", "/site/img"),
      s3("media", "a b/ü"),
      s3("media", std::nullopt, "http://minio:9000"),
      s3("media", std::nullopt, "https://s3.example/path?x=1"),
      {spec::StorageBind{"/h,x", "/c", false}},
      {spec::StorageNamed{"data", "/d", false, spec::StorageTier::Local}},
  };
  for (std::size_t i = 0; i < std::size(accepted); ++i) {
    EXPECT_NO_THROW(check_storage_entries(with_entry(accepted[i]))) << "case " << i;
  }
}

TEST(CheckStorageEntries, RefusesWhatWouldReachAMountOptionOrTheS3fsLine) {
  const struct {
    spec::StorageSpec entry;
    std::string text;
  } refused[] = {
      {tmpfs(""), "invalid tmpfs size '' for '/t'"},
      {tmpfs("k"), "invalid tmpfs size 'k' for '/t'"},
      {tmpfs("64M"), "invalid tmpfs size '64M' for '/t'"},
      {tmpfs("64mb"), "invalid tmpfs size '64mb' for '/t'"},
      {tmpfs("-1"), "invalid tmpfs size '-1' for '/t'"},
      {tmpfs("64m,exec"), "invalid tmpfs size '64m,exec' for '/t'"},
      {tmpfs("1 g"), "invalid tmpfs size '1 g' for '/t'"},
      {s3("ab"), "invalid S3 bucket name 'ab' for '/m'"},
      {s3(std::string(64, 'a')), "invalid S3 bucket name '" + std::string(64, 'a') + "' for '/m'"},
      {s3("Media"), "invalid S3 bucket name 'Media' for '/m'"},
      {s3("-media"), "invalid S3 bucket name '-media' for '/m'"},
      {s3("media."), "invalid S3 bucket name 'media.' for '/m'"},
      {s3("me..dia"), "invalid S3 bucket name 'me..dia' for '/m'"},
      {s3("me_dia"), "invalid S3 bucket name 'me_dia' for '/m'"},
      {s3("media:/x"), "invalid S3 bucket name 'media:/x' for '/m'"},
      {s3("192.168.5.4"), "invalid S3 bucket name '192.168.5.4' for '/m'"},
      {s3("media", "a,allow_root"), "invalid S3 prefix 'a,allow_root' for '/m'"},
      {s3("media", "a\nb"), "invalid S3 prefix 'a\nb' for '/m'"},
      {s3("media", std::nullopt, "ftp://x"), "invalid S3 endpoint 'ftp://x' for '/m'"},
      {s3("media", std::nullopt, "https://"), "invalid S3 endpoint 'https://' for '/m'"},
      {s3("media", std::nullopt, "s3.example"), "invalid S3 endpoint 's3.example' for '/m'"},
      {s3("media", std::nullopt, "https://x,passwd_file=/etc/shadow"),
       "invalid S3 endpoint 'https://x,passwd_file=/etc/shadow' for '/m'"},
      {s3("media", std::nullopt, "https://x y"), "invalid S3 endpoint 'https://x y' for '/m'"},
      {s3("media", std::nullopt, "https://x\ty"), "invalid S3 endpoint 'https://x\ty' for '/m'"},
      {s3("media", std::nullopt, "https://x\x7f"), "invalid S3 endpoint 'https://x\x7f' for '/m'"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    try {
      check_storage_entries(with_entry(c.entry));
      ADD_FAILURE() << "accepted";
    } catch (const AgentError& e) {
      EXPECT_EQ(e.kind(), AgentError::Kind::InvalidSpec);
      EXPECT_EQ(e.what(), "Invalid spec: " + c.text);
    }
  }
  // The document builder refuses them too, whoever calls it.
  spec::ServiceSpec s = with_entry(tmpfs("64m,exec"));
  EXPECT_THAT(invalid_spec_text(s), HasSubstr("invalid tmpfs size"));
}

TEST_F(BuildOciSpecTest, WarnsOnceForEachEmptyReference) {
  fx::clear_log();
  ::setenv("ORVANE_TEST_OCI_EMPTY", "", 1);
  spec::ServiceSpec s;
  s.env = {{"X", "$E:ORVANE_TEST_OCI_EMPTY"}, {"Y", "literal"}};
  // The empty value still sets X, so the environment holds PATH, TERM, X and Y, four entries in
  // all.
  const json env = build(s)["process"]["env"];
  ::unsetenv("ORVANE_TEST_OCI_EMPTY");
  EXPECT_EQ(env.size(), 4u);

  std::vector<nlohmann::json> warnings;
  // The captured log is one JSON event per line. Only WARN events are kept, and exactly one must
  // name the variable and the service.
  std::istringstream lines(fx::log_text());
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json event = nlohmann::json::parse(line);
    if (event["level"] == "WARN") warnings.push_back(std::move(event));
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["target"], "agent::oci_runtime");
  EXPECT_EQ(warnings[0]["fields"]["message"], "environment variable 'ORVANE_TEST_OCI_EMPTY' is set but empty");
  EXPECT_EQ(warnings[0]["fields"]["service"], "web");
}

}  // namespace
}  // namespace orvane::agent
