/*
 * Tests LayerUnpacker and its compression detection. The Unpack fixture unpacks tar layers built
 * by layer_fixture into a rootfs under a temporary directory. Each test then checks the resulting
 * tree, file modes, warnings in the captured log or error texts. The cases cover every compression
 * and trailing bytes after gzip, large streamed layers and reuse of already inflated blobs. They
 * also cover corrupt input, paths and links that would leave the root, whiteouts and opaque
 * directories, special files and a runnable busybox binary.
 */
#include "orvane/registry/layer_unpacker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "files.h"
#include "layer_fixture.h"
#include "log_capture.h"
#include "orvane/registry/blob.h"
#include "orvane/registry/registry_error.h"
#include "temp_dir.h"

namespace orvane::registry {
namespace {

using orvane::testing::read_file;

namespace fs = std::filesystem;
using namespace fixtures;
using orvane::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kTar = "application/vnd.oci.image.layer.v1.tar";
constexpr std::string_view kGzip = "application/vnd.oci.image.layer.v1.tar+gzip";
constexpr std::string_view kZstd = "application/vnd.oci.image.layer.v1.tar+zstd";

using orvane::testing::write_file;

// Uses lstat, so a symlink's own mode is read; the mask keeps the permission, setuid, setgid and
// sticky bits.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Names below `dir`, relative and sorted, "/" after directories.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(item.path(), dir).string();
    // A symlink to a directory gets no slash, since only real directories are marked; the iterator
    // does not descend into it.
    if (item.is_directory() && !item.is_symlink()) name += "/";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Unpack : ::testing::Test {
  TempDir temp;
  // rootfs is not created here; unpack_layer makes it, as the empty-data case shows.
  fs::path rootfs = temp.path() / "rootfs";
  LayerUnpacker unpacker{rootfs};

  // Uncompressed tar only; failures escape as exceptions and fail the test.
  void apply(const std::vector<TarEntry>& entries) { unpacker.unpack_layer(tar(entries), kTar); }
  template <class Data>
  std::string failure(const Data& data, std::string_view media_type) {
    try {
      unpacker.unpack_layer(data, media_type);
    } catch (const RegistryError& e) {
      EXPECT_EQ(e.kind(), RegistryError::Kind::Cache);
      EXPECT_EQ(e.cache_kind(), CacheError::Kind::Io);
      return e.what();
    }
    ADD_FAILURE() << "unpack succeeded";
    return {};
  }
};

TEST(Compression, ListedMediaTypesWinOverMagicBytes) {
  // The zstd frame magic: any case that falls back to magic bytes comes out as Zstd, so the listed
  // types must override it.
  const Bytes zstd_magic = {std::byte{0x28}, std::byte{0xB5}, std::byte{0x2F}, std::byte{0xFD}};
  const struct {
    std::string_view media_type;
    Compression expected;
  } cases[] = {
      {kTar, Compression::None},
      {kGzip, Compression::Gzip},
      {"application/vnd.docker.image.rootfs.diff.tar.gzip", Compression::Gzip},
      {kZstd, Compression::Zstd},
      {"application/vnd.oci.image.layer.v1.tar+zstd; q=1", Compression::Zstd},  // unlisted: magic
      {"", Compression::Zstd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.media_type);
    EXPECT_EQ(compression_from_media_type(c.media_type, zstd_magic), c.expected);
  }
}

TEST(Compression, UnlistedTypesFallBackToMagicBytes) {
  clear_log();
  // An unknown type with real gzip data is detected by its magic, and the fallback is logged once.
  EXPECT_EQ(compression_from_media_type("application/x-other", gzip(bytes_of("abc"))), Compression::Gzip);
  EXPECT_EQ(logged("unrecognized media type, detecting compression from magic bytes").size(), 1u);
  // Three bytes that match a gzip prefix are too short for detection, so the result is None, with
  // a WARN that carries data_len 3.
  EXPECT_EQ(compression_from_media_type("application/x-other", bytes_of("\x1f\x8b\x08")), Compression::None);
  const auto warned = logged("insufficient data for magic byte detection, assuming uncompressed tar");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["fields"]["data_len"], 3);
  EXPECT_EQ(warned[0]["level"], "WARN");
  EXPECT_EQ(detect_compression(bytes_of("plain tar data")), Compression::None);
}

// Bytes after the gzip member, whose last four stand where its length field would.
Bytes gzip_then(const Bytes& layer, const Bytes& trailing) {
  Bytes data = gzip(layer);
  data.insert(data.end(), trailing.begin(), trailing.end());
  return data;
}

// Lowest byte first, e.g. 1 << 20 gives the bytes 00 00 10 00, the layout of a gzip length field.
Bytes little_endian(std::uint32_t value) {
  Bytes bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(std::byte(value >> (8 * i)));
  return bytes;
}

TEST_F(Unpack, ReadsEveryCompressionAndAcceptsEmptyData) {
  const Bytes layer = tar({directory("etc"), file("etc/hosts", "127.0.0.1 localhost\n")});
  // Empty data with the plain type still creates rootfs and leaves it empty.
  unpacker.unpack_layer(std::span<const std::byte>(), kTar);
  EXPECT_TRUE(fs::is_directory(rootfs));
  EXPECT_FALSE(dir_has_entries(rootfs));

  const struct {
    std::string name;
    Bytes data;
    std::string_view media_type;
  } cases[] = {
      {"plain", layer, kTar},
      {"gzip", gzip(layer), kGzip},
      {"zstd in three frames", zstd(layer, 3), kZstd},
      {"gzip found by magic", gzip(layer), "application/octet-stream"},
      {"gzip with bytes after its member", gzip_then(layer, bytes_of("trailing")), kGzip},
      // As if the member were shorter, then longer, than it is.
      {"gzip with a small length after its member", gzip_then(layer, little_endian(1)), kGzip},
      {"gzip with a length of 1 MiB after its member", gzip_then(layer, little_endian(1 << 20)), kGzip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so each read proves that this case's own unpack wrote the file.
    fs::remove_all(rootfs);
    unpacker.unpack_layer(c.data, c.media_type);
    EXPECT_EQ(read_file(rootfs / "etc/hosts"), "127.0.0.1 localhost\n");
  }
}

// Past 16 MiB decoded a gzip layer is streamed instead of inflated whole: it still unpacks.
TEST_F(Unpack, ALargeGzipLayerIsStreamed) {
  const std::size_t size = 17 * 1024 * 1024;
  // 17 MiB of one repeated byte compresses to little, but decodes to more than the 16 MiB
  // threshold.
  unpacker.unpack_layer(gzip(tar({file("big", std::string(size, 'x'))})), kGzip);
  EXPECT_EQ(fs::file_size(rootfs / "big"), size);
}

// Pulled blobs are known by digest, so a layer unpacked again need not be inflated again: each
// root must still get its own layer's files, also once older layers have been let go.
TEST_F(Unpack, PulledLayersUnpackedAgainGiveTheirOwnFiles) {
  const Blob a(gzip(tar({file("etc/name", "a\n")})));
  const Blob b(gzip(tar({file("etc/name", "b\n")})));
  // In the order a, b, a, b: a second unpack of the same blob must give that blob's own content,
  // not the previous layer's.
  for (const Blob* blob : {&a, &b, &a, &b}) {
    fs::remove_all(rootfs);
    unpacker.unpack_layer(*blob, kGzip);
    EXPECT_EQ(read_file(rootfs / "etc/name"), blob == &a ? "a\n" : "b\n");
  }
  const std::size_t size = 12 * 1024 * 1024;
  std::vector<Blob> large;
  for (const char c : {'x', 'y', 'z', 'x'}) {
    // Only the first x builds a blob; the last x reuses large.front() after y and z were unpacked,
    // so a reused x must still give x's content.
    if (c != 'x' || large.empty()) large.emplace_back(gzip(tar({file("big", std::string(size, c))})));
    fs::remove_all(rootfs);
    unpacker.unpack_layer(c == 'x' ? large.front() : large.back(), kGzip);
    EXPECT_EQ(read_file(rootfs / "big"), std::string(size, c));
  }
  // A wrong checksum with its length intact: refused each time in zlib's words, never kept.
  Bytes bad_check = gzip(tar({file("a", std::string(300000, 'x'))}));
  // size - 8 is the first byte of the CRC32 in the gzip trailer, just before the 4-byte length, so
  // only the checksum is wrong.
  bad_check[bad_check.size() - 8] ^= std::byte{1};
  const Blob broken(bad_check);
  for (int i = 0; i < 2; ++i) EXPECT_THAT(failure(broken, kGzip), HasSubstr("invalid gzip data: incorrect data check"));
}

TEST_F(Unpack, ReportsCorruptDataWithTheDecodersText) {
  const Bytes layer = tar({file("a", std::string(300000, 'x'))});
  // zstd bytes under the gzip type: the decoder's own text follows this fixed prefix.
  EXPECT_THAT(failure(zstd(layer), kGzip),
              StartsWith("cache error: IO error: failed to read tar entry: invalid gzip data: "));
  Bytes cut = gzip(layer);
  // Halving the gzip stream makes the decoder run out of data.
  cut.resize(cut.size() / 2);
  EXPECT_THAT(failure(cut, kGzip), HasSubstr("invalid gzip data: unexpected end of data"));
  Bytes cut_zstd = zstd(layer);
  // Dropping the last 4 bytes cuts the end of the zstd frame.
  cut_zstd.resize(cut_zstd.size() - 4);
  EXPECT_THAT(failure(cut_zstd, kZstd), HasSubstr("invalid zstd data"));
  // 1024 'z' bytes do not form a valid tar header.
  EXPECT_THAT(failure(bytes_of(std::string(1024, 'z')), kTar), StartsWith("cache error: IO error: failed to read tar entry: "));
}

TEST_F(Unpack, SkipsPathsThatLeaveTheRoot) {
  clear_log();
  // The absolute path, the escape by "..", the hard link to an absolute target and the bare
  // whiteout prefix are each skipped with one warning. ./etc/hosts lands at etc/hosts, and the
  // last entry shows that unpacking went on.
  apply({file("/x", "abs"), file("usr/../../x", "up"), file("./etc/hosts", "h"), hardlink("etc/link", "/etc/hosts"),
         file(".wh.", "whiteout of the directory itself"), file("after", "a")});
  EXPECT_EQ(tree(rootfs), (std::vector<std::string>{"after", "etc/", "etc/hosts"}));
  // Nothing was written next to rootfs.
  EXPECT_FALSE(fs::exists(temp.path() / "x"));
  std::vector<std::string> warned;
  for (const auto& event : logged("skipping potentially unsafe path")) warned.push_back(event["fields"]["path"]);
  EXPECT_EQ(warned, (std::vector<std::string>{"/x", "usr/../../x", "etc/link", ".wh."}));
}

// Links that earlier entries made count from the root's top, whatever they point at.
TEST_F(Unpack, ResolvesLinksInsideTheRoot) {
  // A host directory outside rootfs that the image's symlinks point at.
  const fs::path outside = temp.path() / "outside";
  write_file(outside / "passwd", "host");
  // etc points at the host directory's absolute path and up climbs three levels; both resolve
  // inside rootfs, so the writes land under rootfs plus the host path, and at rootfs's top.
  apply({symlink("etc", outside.string()), file("etc/passwd", "image"), symlink("up", "../../.."),
         file("up/escaped", "e"), hardlink("etc/hard", "etc/passwd"), file("etc/.wh.passwd-", "")});
  EXPECT_EQ(read_file(outside / "passwd"), "host");
  EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "passwd");
  // The host directory still holds only its own passwd.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_EQ(read_file(rootfs / outside.relative_path() / "passwd"), "image");
  EXPECT_EQ(read_file(rootfs / outside.relative_path() / "hard"), "image");
  EXPECT_EQ(read_file(rootfs / "escaped"), "e");
  // The link itself is kept as written; only writes through it are redirected.
  EXPECT_EQ(fs::read_symlink(rootfs / "etc"), outside);

  // A whiteout through the link removes the image's file, not the host's.
  apply({file("etc/.wh.passwd", "")});
  EXPECT_TRUE(fs::exists(outside / "passwd"));
  EXPECT_FALSE(fs::exists(rootfs / outside.relative_path() / "passwd"));
}

// Inside the root, etc -> /etc names itself: the entry below it fails, and the host is untouched.
TEST_F(Unpack, RefusesToWriteThroughALinkToTheHostsEtc) {
  // Snapshot of the host's /etc/passwd, to prove afterwards that it is unchanged.
  const std::string host_passwd = read_file("/etc/passwd");
  // Inside the root, etc resolves back to etc itself, so creating the parent fails with ELOOP.
  EXPECT_THAT(failure(tar({symlink("etc", "/etc"), file("etc/passwd", "root::0:0::/:/bin/sh\n")}), kTar),
              HasSubstr("failed to create parent directory: Too many levels of symbolic links (os error 40)"));
  EXPECT_EQ(read_file("/etc/passwd"), host_passwd);
}

TEST_F(Unpack, WhiteoutsRemoveWhatLowerLayersLeft) {
  apply({file("app/config.json", "{}"), file("app/keep", "k"), symlink("dangling", "/nowhere"),
         file("lib/old.txt", "o"), file("lib/sub/x", "x"), file("top/a", "a")});
  // The second layer removes config.json and the dangling link; the whiteout for a missing name
  // does nothing. The opaque marker hides lib's lower content but keeps new.txt from this layer.
  apply({file("app/.wh.config.json", ""), file(".wh.dangling", ""), file(".wh.missing", ""), directory("lib"),
         file("lib/.wh..wh..opq", ""), file("lib/new.txt", "n")});
  EXPECT_EQ(tree(rootfs),
            (std::vector<std::string>{"app/", "app/keep", "lib/", "lib/new.txt", "top/", "top/a"}));

  // The opaque marker at the root clears everything, including config.json written earlier in this
  // same layer; only fresh, which follows the marker, remains.
  apply({file("app/config.json", "again"), file(".wh..wh..opq", ""), file("fresh", "f")});
  EXPECT_EQ(tree(rootfs), (std::vector<std::string>{"fresh"}));
}

TEST_F(Unpack, NamesThatAreNotUtf8AreNeverWhiteouts) {
  // The 0xff and 0xfe bytes make these names invalid UTF-8.
  apply({file("caf\xff.txt", "lower"), directory("d\xfe")});
  // On such names the .wh. prefix is taken literally, so the lower and upper entries both remain.
  apply({file(".wh.caf\xff.txt", "upper"), directory(".wh.d\xfe")});
  EXPECT_EQ(read_file(rootfs / "caf\xff.txt"), "lower");
  EXPECT_EQ(read_file(rootfs / ".wh.caf\xff.txt"), "upper");
  EXPECT_TRUE(fs::is_directory(rootfs / "d\xfe"));
  EXPECT_TRUE(fs::is_directory(rootfs / ".wh.d\xfe"));
}

TEST_F(Unpack, KeepsModesAndReplacesFilesAndLinks) {
  // Written before any layer; the layer's data directory entry must keep this file and only set
  // mode 0700.
  write_file(rootfs / "data/old", "o");
  apply({file("bin/su", "suid", 04755), file("tmp-file", "t", 01777), directory("data", 0700),
         file("f", "first"), symlink("l", "f")});
  // The setuid and sticky bits survive unpacking.
  EXPECT_EQ(mode_of(rootfs / "bin/su"), 04755u);
  EXPECT_EQ(mode_of(rootfs / "tmp-file"), 01777u);
  EXPECT_EQ(mode_of(rootfs / "data"), 0700u);
  EXPECT_EQ(read_file(rootfs / "data/old"), "o");

  // l is replaced by a regular file rather than written through; otherwise f would read "no longer
  // a link".
  apply({file("f", "second"), file("l", "no longer a link")});
  EXPECT_EQ(read_file(rootfs / "f"), "second");
  EXPECT_FALSE(fs::is_symlink(rootfs / "l"));
  // A file over an existing directory fails with the OS error text.
  EXPECT_EQ(failure(tar({file("data", "over a directory")}), kTar),
            "cache error: IO error: failed to create file " + rootfs.string() + "/data: Is a directory (os error 21)");
}

TEST_F(Unpack, SkipsFifosButMakesTheirDirectories) {
  clear_log();
  // A FIFO is skipped with a log line naming its full path, but its parent run/ is still created.
  apply({fifo("run/fifo")});
  EXPECT_EQ(tree(rootfs), (std::vector<std::string>{"run/"}));
  const auto skipped = logged("skipping special file (requires privileges)");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]["fields"]["path"], (rootfs / "run/fifo").string());
}

TEST_F(Unpack, BusyboxLayerGivesAnExecutable) {
  const std::string busybox = read_file("/bin/busybox");
  // The size check stops the test when the static busybox build is absent from the host.
  ASSERT_GT(busybox.size(), 100000u) << "busybox-static is not installed";
  unpacker.unpack_layer(gzip(tar({directory("bin"), file("bin/busybox", busybox, 0755), symlink("bin/sh", "busybox")})),
                        "application/vnd.docker.image.rootfs.diff.tar.gzip");
  EXPECT_EQ(read_file(rootfs / "bin/busybox"), busybox);
  EXPECT_EQ(::access((rootfs / "bin/busybox").c_str(), X_OK), 0);
  // Runs the unpacked binary to prove that both its bytes and its executable bit are intact.
  EXPECT_EQ(std::system((rootfs / "bin/busybox").string().append(" true").c_str()), 0);
}

TEST(DirHasEntries, OnlyForAListableNonEmptyDirectory) {
  TempDir temp;
  write_file(temp.path() / "full/one", "1");
  write_file(temp.path() / "file", "f");
  fs::create_directory(temp.path() / "empty");
  EXPECT_TRUE(dir_has_entries(temp.path() / "full"));
  // False for a missing path, an empty directory and a regular file.
  for (const char* name : {"missing", "empty", "file"}) EXPECT_FALSE(dir_has_entries(temp.path() / name)) << name;
}

}  // namespace
}  // namespace orvane::registry
