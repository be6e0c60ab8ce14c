/*
 * Exercises StorageManager inside a fresh temporary directory. It covers creating the volumes
 * root, validating named volumes, recording attachments, making and cleaning per-container
 * anonymous volumes, generating volume ids that start with a timestamp, and mounting S3 buckets by
 * running an s3fs program found on PATH. Tests check StorageError kinds and exact messages.
 * MountS3Test puts a directory holding a logging shell script first on PATH, so each mount's
 * arguments can be compared one by one and the program can be made to fail on demand.
 */
#include "orvane/agent/storage_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/core/async_runtime.h"
#include "temp_dir.h"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The 32 symbols of the volume-id alphabet; a symbol's index is its digit value when the id's time
// prefix is decoded.
constexpr std::string_view kAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, which runs()
// relies on before any s3fs run has logged.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates missing parent directories first, so tests can write deep paths in one call.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Returns the StorageError the call throws; if nothing is thrown it records a non-fatal failure
// and returns an Io error with the text "none".
template <class F>
StorageError storage_error(F&& call) {
  try {
    call();
  } catch (const StorageError& e) {
    return e;
  }
  ADD_FAILURE() << "no StorageError";
  return StorageError::io("none");
}

// temp_ is declared first, so volumes_ can be built from its path, and it is destroyed last, after
// the manager.
class StorageManagerTest : public ::testing::Test {
 protected:
  orvane::testing::TempDir temp_;
  core::AsyncRuntime runtime_{2};
  // Two levels below the temporary directory that do not exist yet, so constructing manager_ must
  // create nested directories.
  fs::path volumes_ = temp_.path() / "state" / "volumes";
  StorageManager manager_{volumes_, runtime_.blocking().get_executor()};
};

TEST_F(StorageManagerTest, CreatesTheVolumeDirectoryAndReportsWhyItCannot) {
  EXPECT_TRUE(fs::is_directory(volumes_));
  EXPECT_EQ(manager_.volume_dir(), volumes_);

  write(temp_.path() / "file", "x");
  // A regular file in the middle of the path makes the directory creation fail, and the
  // constructor reports it as an Io error carrying the operating system's message.
  const StorageError e =
      storage_error([&] { StorageManager(temp_.path() / "file" / "volumes", runtime_.blocking().get_executor()); });
  EXPECT_EQ(e.kind(), StorageError::Kind::Io);
  EXPECT_STREQ(e.what(), "IO error: Not a directory (os error 20)");
}

TEST_F(StorageManagerTest, NamedVolumesAcceptOnlyDnsLikeNames) {
  // Accepted: lowercase letters, digits and inner hyphens, from 1 to 63 characters. Rejected: an
  // empty name, 64 characters, uppercase, a leading or trailing hyphen, an underscore, a dot,
  // "..", or a slash.
  for (const std::string& name : std::vector<std::string>{"a", "data-01", "0", std::string(63, 'z')}) {
    SCOPED_TRACE(name);
    const fs::path path = manager_.ensure_volume(name);
    EXPECT_EQ(path, volumes_ / name);
    EXPECT_TRUE(fs::is_directory(path));
  }
  for (const std::string& name : std::vector<std::string>{"", std::string(64, 'z'), "Data", "-data", "data-", "my_data",
                                                          "data.01", "..", "a/b", "_anon_x"}) {
    SCOPED_TRACE(name);
    const StorageError e = storage_error([&] { manager_.ensure_volume(name); });
    EXPECT_EQ(e.kind(), StorageError::Kind::InvalidName);
    EXPECT_EQ(e.what(), "Invalid volume name: " + name);
  }
}

// An existing directory with its content is taken over as the volume; once recorded, the volume's
// path is returned again without checking or recreating the directory.
TEST_F(StorageManagerTest, ARecordedVolumeIsNotLookedForOnDiskAgain) {
  write(volumes_ / "data" / "from-before.txt", "kept");
  const fs::path path = manager_.ensure_volume("data");
  EXPECT_EQ(read(path / "from-before.txt"), "kept");

  fs::remove_all(path);
  EXPECT_EQ(manager_.ensure_volume("data"), path);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(StorageManagerTest, AttachingNeedsAKnownVolume) {
  manager_.ensure_volume("data");
  // Attaching the same volume to the same container twice is accepted.
  EXPECT_NO_THROW(manager_.attach_volume("data", "web-1"));
  EXPECT_NO_THROW(manager_.attach_volume("data", "web-1"));

  const StorageError e = storage_error([&] { manager_.attach_volume("ghost", "web-1"); });
  EXPECT_EQ(e.kind(), StorageError::Kind::NotFound);
  EXPECT_STREQ(e.what(), "Volume 'ghost' not found");
}

// Each call makes a fresh directory under "_anon" named "<container>-<26-character id>", even for
// the same container and mount path.
TEST_F(StorageManagerTest, EachAnonymousVolumeIsANewDirectory) {
  const fs::path first = manager_.create_anonymous_volume("web-1", "/data");
  const fs::path second = manager_.create_anonymous_volume("web-1", "/data");
  EXPECT_NE(first, second);
  for (const fs::path& path : {first, second}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(path.parent_path(), volumes_ / "_anon");
    const std::string file = path.filename().string();
    ASSERT_THAT(file, StartsWith("web-1-"));
    // Skips the six characters of "web-1-".
    const std::string id = file.substr(6);
    EXPECT_EQ(id.size(), 26u);
    EXPECT_EQ(id.find_first_not_of(kAlphabet), std::string::npos);
  }

  // A container name containing "../" is rejected instead of being joined into the path.
  const StorageError e = storage_error([&] { manager_.create_anonymous_volume("../web-1", "/data"); });
  EXPECT_EQ(e.kind(), StorageError::Kind::InvalidName);
}

// Cleanup deletes only web-1's anonymous volumes, including one that holds a symlink to a
// directory outside the volumes root, whose file must survive. The named volume attached to web-1,
// web-2's volume and the "_anon" directory itself must all stay.
TEST_F(StorageManagerTest, CleanupRemovesOnlyThatContainersAnonymousVolumes) {
  const fs::path outside = temp_.path() / "outside";
  write(outside / "keep.txt", "precious");

  const fs::path a1 = manager_.create_anonymous_volume("web-1", "/a");
  const fs::path a2 = manager_.create_anonymous_volume("web-1", "/b");
  write(a1 / "sub" / "file.txt", "x");
  fs::create_directory_symlink(outside, a2 / "escape");
  const fs::path other = manager_.create_anonymous_volume("web-2", "/a");
  const fs::path named = manager_.ensure_volume("data");
  manager_.attach_volume("data", "web-1");

  manager_.cleanup_anonymous_volumes("web-1");

  EXPECT_FALSE(fs::exists(a1));
  // symlink_status checks a2 itself without following links.
  EXPECT_FALSE(fs::exists(fs::symlink_status(a2)));
  EXPECT_TRUE(fs::is_directory(other));
  EXPECT_TRUE(fs::is_directory(named));
  EXPECT_TRUE(fs::is_directory(volumes_ / "_anon"));
  EXPECT_EQ(read(outside / "keep.txt"), "precious");

  // Cleanup skips a volume whose directory is already gone, and it treats a container with no
  // anonymous volumes as a no-op.
  fs::remove_all(other);
  EXPECT_NO_THROW(manager_.cleanup_anonymous_volumes("web-2"));
  EXPECT_NO_THROW(manager_.cleanup_anonymous_volumes("never-created"));
}

TEST_F(StorageManagerTest, AFailedDeletionDropsThatVolumeAndKeepsTheRest) {
  const fs::path first = manager_.create_anonymous_volume("web-1", "/a");
  const fs::path second = manager_.create_anonymous_volume("web-1", "/b");
  // With "_anon" turned into a plain file, no path below it can be removed.
  fs::remove_all(volumes_ / "_anon");
  write(volumes_ / "_anon", "not a directory");

  const StorageError e = storage_error([&] { manager_.cleanup_anonymous_volumes("web-1"); });
  EXPECT_EQ(e.kind(), StorageError::Kind::Io);
  EXPECT_STREQ(e.what(), "IO error: Not a directory (os error 20)");

  // Of the two, only the one not yet handled is still recorded and so still deleted.
  fs::remove(volumes_ / "_anon");
  fs::create_directories(first);
  fs::create_directories(second);
  manager_.cleanup_anonymous_volumes("web-1");
  // The two booleans differing means exactly one directory is left, without fixing which of the
  // two the manager handled first.
  EXPECT_NE(fs::exists(first), fs::exists(second));
}

// An id is 26 alphabet symbols: the first 10 encode the creation time in milliseconds, most
// significant digit first, and the other 16 vary between calls.
TEST(NewVolumeId, TimeFirstThenRandomBits) {
  using namespace std::chrono;
  const auto now_ms = [] {
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  };
  const std::uint64_t before = now_ms();
  const std::string a = new_volume_id();
  const std::uint64_t after = now_ms();
  const std::string b = new_volume_id();

  ASSERT_EQ(a.size(), 26u);
  ASSERT_EQ(a.find_first_not_of(kAlphabet), std::string::npos);
  std::uint64_t stamp = 0;
  // For example, the prefix "0000000010" decodes as 1 * 32 + 0 = 32.
  for (char c : a.substr(0, 10)) stamp = stamp * 32 + kAlphabet.find(c);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // Two ids made in the same millisecond can share their prefix, so only the tails are compared.
  EXPECT_NE(a.substr(10), b.substr(10));
}

// A stand-in "s3fs" first on PATH: it appends its arguments, each ended by NUL, and a newline
// per run to a log file.
class MountS3Test : public StorageManagerTest {
 protected:
  void SetUp() override {
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::create_directories(bin_);
    // The script writes each argument followed by a NUL and then a newline, so every run makes one
    // line in the log.
    install("printf '%s\\0' \"$@\" >> '" + log_.string() + "'\necho >> '" + log_.string() + "'\n");
    ::setenv("PATH", (bin_.string() + ":" + saved_path_).c_str(), 1);
  }
  // Restores PATH so later tests in the process do not find this directory first.
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  void install(const std::string& body) {
    const fs::path script = bin_ / "s3fs";
    write(script, "#!/bin/sh\n" + body);
    // owner_all includes the execute bit that running the script needs.
    fs::permissions(script, fs::perms::owner_all);
  }

  // One argument vector per run so far.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> result;
    std::istringstream lines(read(log_));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string>& args = result.emplace_back();
      std::istringstream fields(line);
      for (std::string arg; std::getline(fields, arg, '\0');) args.push_back(arg);
    }
    return result;
  }

  fs::path mount(std::string bucket, std::optional<std::string> prefix, std::optional<std::string> endpoint,
                 std::string container) {
    return runtime_.block_on(
        manager_.mount_s3(std::move(bucket), std::move(prefix), std::move(endpoint), std::move(container)));
  }

  fs::path bin_ = temp_.path() / "bin";
  fs::path log_ = temp_.path() / "s3fs-runs";
  std::string saved_path_;
};

// The mount directory under "s3mounts" is the bucket name, or the bucket and prefix joined by "_"
// with each "/" turned into "_": "/site/img" gives "media__site_img". The source is
// "bucket:/prefix" with leading slashes collapsed to one, so "//x" gives "pics:/x". An endpoint
// adds url= and use_path_request_style to the options.
TEST_F(MountS3Test, RunsS3fsWithSourceMountPointAndOptions) {
  const fs::path mounts = volumes_ / "s3mounts";
  const struct {
    std::string bucket;
    std::optional<std::string> prefix;
    std::optional<std::string> endpoint;
    fs::path mount_path;
    std::vector<std::string> argv;
  } cases[] = {
      {"media",
       std::nullopt,
       std::nullopt,
       mounts / "media",
       {"media", (mounts / "media").string(), "-o", "allow_other,mp_umask=022"}},
      {"media",
       "site/img",
       "https://s3.example:9000",
       mounts / "media_site_img",
       {"media:/site/img", (mounts / "media_site_img").string(), "-o",
        "allow_other,mp_umask=022,url=https://s3.example:9000,use_path_request_style"}},
      {"media",
       "/site/img",
       std::nullopt,
       mounts / "media__site_img",
       {"media:/site/img", (mounts / "media__site_img").string(), "-o", "allow_other,mp_umask=022"}},
      {"pics",
       "//x",
       std::nullopt,
       mounts / "pics___x",
       {"pics:/x", (mounts / "pics___x").string(), "-o", "allow_other,mp_umask=022"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mount_path);
    // Removing the log makes runs() show only this case's run.
    fs::remove(log_);
    EXPECT_EQ(mount(c.bucket, c.prefix, c.endpoint, "web-1"), c.mount_path);
    EXPECT_TRUE(fs::is_directory(c.mount_path));
    const auto seen = runs();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_THAT(seen[0], ElementsAreArray(c.argv));
  }
}

// The mount directory is keyed by bucket and prefix, so a second container reuses it without
// running s3fs again, even with a different endpoint; the bucket alone names another mount and
// runs s3fs again.
TEST_F(MountS3Test, AMountNameIsMountedOnceAndShared) {
  const fs::path first = mount("media", "img", std::nullopt, "web-1");
  const fs::path again = mount("media", "img", "https://elsewhere.example", "web-2");
  EXPECT_EQ(again, first);
  EXPECT_EQ(runs().size(), 1u);

  mount("media", std::nullopt, std::nullopt, "web-2");
  EXPECT_EQ(runs().size(), 2u);
}

// Failures come from a non-zero exit or a kill signal. The message carries the program's stderr
// and not its stdout, and the mount directory exists after each failure.
TEST_F(MountS3Test, AFailedRunRecordsNothingSoTheNextCallTriesAgain) {
  const struct {
    std::string body;
    std::string text;
  } cases[] = {
      {"printf 'bad credentials\\377\\n' >&2\nexit 1\n", "IO error: s3fs mount failed: bad credentials\xef\xbf\xbd\n"},
      {"echo partial >&2\nkill -9 $$\n", "IO error: s3fs mount failed: partial\n"},
      {"echo all is well\nexit 3\n", "IO error: s3fs mount failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    install(c.body);
    const StorageError e = storage_error([&] { mount("media", std::nullopt, std::nullopt, "web-1"); });
    EXPECT_EQ(e.kind(), StorageError::Kind::Io);
    EXPECT_EQ(e.what(), c.text);
    EXPECT_TRUE(fs::is_directory(volumes_ / "s3mounts" / "media"));
  }

  // This script logs only a newline; a single run in the log shows the earlier failures recorded
  // nothing and this call ran s3fs again.
  install("echo >> '" + log_.string() + "'\n");
  mount("media", std::nullopt, std::nullopt, "web-1");
  EXPECT_EQ(runs().size(), 1u);
}

// With no s3fs on PATH, the launch error carries the operating system's message and nothing
// reaches the log.
TEST_F(MountS3Test, AMissingProgramIsAnIoError) {
  const fs::path empty_bin = temp_.path() / "empty-bin";
  fs::create_directories(empty_bin);
  ::setenv("PATH", empty_bin.c_str(), 1);
  const StorageError e = storage_error([&] { mount("media", std::nullopt, std::nullopt, "web-1"); });
  EXPECT_EQ(e.kind(), StorageError::Kind::Io);
  EXPECT_STREQ(e.what(), "IO error: failed to execute s3fs: No such file or directory (os error 2)");
  EXPECT_THAT(runs(), IsEmpty());
}

}  // namespace
}  // namespace orvane::agent
