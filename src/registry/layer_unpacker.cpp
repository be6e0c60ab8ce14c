/*
 * Applies one tar layer to a root directory. unpack_layer hands the bytes to unpack, which turns
 * every failure into a RegistryError of kind Cache. unpack_into then opens a decoding LayerStream,
 * chosen by media type or by magic bytes, and feeds it to libarchive through read_stream. Headers
 * are read in archive order, and Extraction::apply places each entry. Entry paths are split by
 * safe_components and resolved through RootfsDir by descriptor, relative to the root. Whiteouts
 * remove earlier content, and every failure leaves through fail as CacheError Io.
 */
#include "orvane/registry/layer_unpacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "layer_stream.h"
#include "orvane/core/os_error.h"
#include "orvane/core/utf8.h"
#include "orvane/observability/log.h"
#include "orvane/registry/registry_error.h"
#include "rootfs_dir.h"

namespace orvane::registry {

using core::UniqueFd;

namespace {

namespace obs = orvane::observability;
constexpr std::string_view kTarget = "registry::unpack";

std::string os_text(int err) { return core::os_error_text(err); }
std::string os_text(const std::system_error& e) { return core::os_error_text(e.code()); }

// Every failure in this file is raised as CacheError Io; unpack wraps it for callers.
[[noreturn]] void fail(std::string text) { throw CacheError(CacheError::Kind::Io, text); }

// The components of an entry path, "." dropped; none when the path leaves the root.
std::optional<std::vector<std::string_view>> safe_components(std::string_view path) {
  // Empty and "." parts are dropped, so "a/./b//c" gives {a, b, c}, while "" and "./" give no
  // parts, which apply treats as the root itself.
  if (path.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    // Any ".." is refused, even one that would stay inside, such as "a/b/../c".
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  return parts;
}

void warn_unsafe(std::string_view path) {
  obs::warn(kTarget, "skipping potentially unsafe path", {{"path", path}});
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The libarchive read callback; `user` is the LayerStream. A chunk stays valid until the next
// call, and an empty chunk returns 0, the end of the data. Exceptions must not cross the C
// library, so a decoder error becomes ARCHIVE_FATAL carrying the decoder's text.
la_ssize_t read_stream(archive* a, void* user, const void** buffer) {
  try {
    const std::span<const std::byte> chunk = static_cast<LayerStream*>(user)->next();
    *buffer = chunk.data();
    return static_cast<la_ssize_t>(chunk.size());
  } catch (const std::exception& e) {
    archive_set_error(a, EINVAL, "%s", e.what());
    return ARCHIVE_FATAL;
  }
}

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

void set_permissions(int fd, mode_t mode, const std::string& host) {
  // Applied through the open descriptor after creation, so the entry's mode replaces whatever the
  // umask left of 0666 or 0777; the call is retried on EINTR.
  while (::fchmod(fd, mode) != 0) {
    if (errno != EINTR) fail("failed to set permissions on " + host + ": " + os_text(errno));
  }
}

// Only the skipped special types get names; any other type logs as "unknown".
std::string_view type_name(mode_t type) {
  switch (type) {
    case AE_IFCHR:
      return "character device";
    case AE_IFBLK:
      return "block device";
    case AE_IFIFO:
      return "fifo";
    default:
      return "unknown";
  }
}

// Places the entries of one archive. reader_ is borrowed so that write_file can read the current
// entry's data, so apply must run for each header in turn, before the next header is read.
class Extraction {
 public:
  Extraction(const std::filesystem::path& rootfs, archive* reader)
      : rootfs_(rootfs.string()), root_(rootfs), reader_(reader) {}

  void apply(archive_entry* entry);

 private:
  // Used only in messages: root "/r" and {a, b} give "/r/a/b".
  std::string host_path(RelPath path) const { return path.empty() ? rootfs_ : rootfs_ + "/" + join(path); }
  void whiteout(RelPath target);
  void opaque_whiteout(RelPath directory);
  void write_file(archive_entry* entry, int parent, const char* name, const std::string& host);
  void make_directory(archive_entry* entry, RelPath path, int parent, const char* name, const std::string& host);
  // Makes room for a new file or link; a failure shows in the creation that follows. Only
  // parent/name goes, so the cached parent directory stays what it was.
  static void clear_place(int parent, const char* name) { ::unlinkat(parent, name, 0); }

  std::string rootfs_;
  RootfsDir root_;
  archive* reader_;
};

void Extraction::apply(archive_entry* entry) {
  const char* raw_path = archive_entry_pathname(entry);
  const std::string_view entry_path = raw_path != nullptr ? raw_path : "";
  const auto parts = safe_components(entry_path);
  if (!parts) return warn_unsafe(entry_path);
  const RelPath path(*parts);
  // For {usr, bin, sh} the parent is {usr, bin} and the name is "sh".
  const RelPath parent_path = path.empty() ? path : path.first(path.size() - 1);
  const std::string_view file_name = path.empty() ? std::string_view() : path.back();

  // Checked before the general ".wh." prefix, which this name also carries.
  if (file_name == ".wh..wh..opq") return opaque_whiteout(parent_path);
  // A name that is not UTF-8 is never a whiteout: it is written like any other entry.
  if (file_name.starts_with(".wh.") && core::is_utf8(file_name)) {
    const std::string_view sibling = file_name.substr(4);
    // ".wh." alone or ".wh.." would name the directory itself or its parent.
    if (sibling.empty() || sibling == "." || sibling == "..") return warn_unsafe(entry_path);
    // "etc/.wh.passwd" removes {etc, passwd}.
    std::vector<std::string_view> target(parent_path.begin(), parent_path.end());
    target.push_back(sibling);
    return whiteout(target);
  }

  const std::string host = host_path(path);
  const mode_t type = archive_entry_filetype(entry);
  if (path.empty()) {
    // "./" stands for the root itself; nothing else can be written there.
    if (type == AE_IFDIR) {
      UniqueFd fd = root_.open(path, O_RDONLY | O_DIRECTORY);
      set_permissions(fd.get(), archive_entry_perm(entry), host);
    }
    return;
  }
  // Its failure is reported as failing to create the parent directory.
  int parent = -1;
  try {
    parent = root_.directory(parent_path);
  } catch (const std::system_error& e) {
    fail("failed to create parent directory: " + os_text(e));
  }
  const std::string name(file_name);

  // A hard link names its target by archive path, resolved inside the root like the entry. An
  // empty target text makes the entry a no-op.
  if (const char* link = archive_entry_hardlink(entry); link != nullptr) {
    if (*link == '\0') return;
    const auto target_parts = safe_components(link);
    // A target with no parts would be the root itself.
    if (!target_parts || target_parts->empty()) return warn_unsafe(entry_path);
    const RelPath target(*target_parts);
    const std::string target_host = host_path(target);
    // linkat fails with EEXIST on an occupied name, so the old entry goes first.
    clear_place(parent, name.c_str());
    try {
      const UniqueFd target_dir = root_.open(target.first(target.size() - 1), O_PATH | O_DIRECTORY);
      const std::string target_name(target.back());
      // With flags 0, a target that is a symbolic link is linked itself and not followed.
      if (::linkat(target_dir.get(), target_name.c_str(), parent, name.c_str(), 0) != 0) {
        throw std::system_error(errno, std::generic_category());
      }
    } catch (const std::system_error& e) {
      fail("failed to create hard link " + host + " -> " + target_host + ": " + os_text(e));
    }
    return;
  }

  switch (type) {
    case AE_IFREG:
      return write_file(entry, parent, name.c_str(), host);
    case AE_IFDIR:
      return make_directory(entry, path, parent, name.c_str(), host);
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      // The target text is stored as written and is never followed here.
      if (target == nullptr || *target == '\0') return;
      clear_place(parent, name.c_str());
      if (::symlinkat(target, parent, name.c_str()) != 0) {
        fail("failed to create symlink " + host + " -> " + target + ": " + os_text(errno));
      }
      return;
    }
    case AE_IFCHR:
    case AE_IFBLK:
    case AE_IFIFO:
      // Creating these needs privileges, so they are only logged.
      obs::debug(kTarget, "skipping special file (requires privileges)",
                 {{"path", host}, {"entry_type", type_name(type)}});
      return;
    default:
      obs::trace(kTarget, "skipping unknown entry type", {{"path", host}, {"entry_type", type_name(type)}});
      return;
  }
}

void Extraction::write_file(archive_entry* entry, int parent, const char* name, const std::string& host) {
  // Unlinking first means a symbolic link or a hard-linked file at the name is replaced, not
  // written through. O_NOFOLLOW then refuses a link that appears in between, and a directory at
  // the name survives unlinkat, so openat fails.
  clear_place(parent, name);
  UniqueFd fd(::openat(parent, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) fail("failed to create file " + host + ": " + os_text(errno));
  la_int64_t end = 0;
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    // Blocks carry their own offsets. Gaps between them, as in sparse entries, stay holes, and
    // `end` records the furthest byte written.
    const int rc = archive_read_data_block(reader_, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    // Warnings pass; only failed and fatal codes stop the file.
    if (rc < ARCHIVE_WARN) fail("failed to write file " + host + ": " + archive_text(reader_));
    const auto* bytes = static_cast<const char*>(block);
    while (size > 0) {
      const ssize_t written = ::pwrite(fd.get(), bytes, size, offset);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) fail("failed to write file " + host + ": " + os_text(errno));
      // A zero-byte write would otherwise loop forever.
      if (written == 0) fail("failed to write file " + host + ": failed to write whole buffer");
      bytes += written;
      size -= static_cast<std::size_t>(written);
      offset += written;
    }
    end = std::max(end, offset);
  }
  // A sparse file may end in a hole.
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > end &&
      ::ftruncate(fd.get(), archive_entry_size(entry)) != 0) {
    fail("failed to write file " + host + ": " + os_text(errno));
  }
  set_permissions(fd.get(), archive_entry_perm(entry), host);
}

void Extraction::make_directory(archive_entry* entry, RelPath path, int parent, const char* name,
                                const std::string& host) {
  // An existing directory is kept, so this layer's entries merge with those of lower layers.
  if (::mkdirat(parent, name, 0777) != 0 && errno != EEXIST) {
    fail("failed to create directory " + host + ": " + os_text(errno));
  }
  UniqueFd fd;
  try {
    // An existing link to a directory counts as the directory, resolved inside the root.
    fd = root_.open(path, O_RDONLY | O_DIRECTORY);
  } catch (const std::system_error& e) {
    // ENOTDIR means a non-directory holds the name, so it is reported as EEXIST.
    fail("failed to create directory " + host + ": " + os_text(e.code().value() == ENOTDIR ? EEXIST : e.code().value()));
  }
  set_permissions(fd.get(), archive_entry_perm(entry), host);
}

void Extraction::whiteout(RelPath target) {
  // Runs first, as the removal may take a directory the root has cached.
  root_.forget();
  const std::string host = host_path(target);
  UniqueFd dir;
  try {
    dir = root_.open(target.first(target.size() - 1), O_PATH | O_DIRECTORY);
  } catch (const std::system_error& e) {
    // A parent that is missing or is no directory holds nothing to remove, so the whiteout is
    // silently done.
    if (e.code().value() == ENOENT || e.code().value() == ENOTDIR) return;
    fail("failed to remove file " + host + ": " + os_text(e));
  }
  const std::string name(target.back());
  bool is_directory = false;
  try {
    remove_entry(dir.get(), name.c_str(), is_directory);
  } catch (const std::system_error& e) {
    // is_directory, set by remove_entry, picks the wording of the message.
    fail((is_directory ? "failed to remove directory " : "failed to remove file ") + host + ": " + os_text(e));
  }
}

void Extraction::opaque_whiteout(RelPath directory) {
  // Only the children go; the directory itself and its mode stay. A missing directory is skipped,
  // as in whiteout.
  root_.forget();
  const std::string host = host_path(directory);
  UniqueFd fd;
  try {
    fd = root_.open(directory, O_RDONLY | O_DIRECTORY);
  } catch (const std::system_error& e) {
    if (e.code().value() == ENOENT || e.code().value() == ENOTDIR) return;
    fail("failed to read directory " + host + ": " + os_text(e));
  }
  DIR* listing = ::fdopendir(fd.get());
  if (listing == nullptr) fail("failed to read directory " + host + ": " + os_text(errno));
  // The DIR now owns the descriptor and closes it. The raw number is kept so removals stay
  // relative to the same directory.
  const int dir_fd = fd.release();
  const std::unique_ptr<DIR, int (*)(DIR*)> owner(listing, ::closedir);
  for (;;) {
    // readdir returns null both at the end and on error; only errno tells them apart.
    errno = 0;
    const dirent* item = ::readdir(listing);
    if (item == nullptr) {
      if (errno != 0) fail("failed to read directory entry: " + os_text(errno));
      return;
    }
    const std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;
    bool is_directory = false;
    try {
      remove_entry(dir_fd, item->d_name, is_directory);
    } catch (const std::system_error& e) {
      const std::string child = host.empty() ? std::string(name) : host + "/" + std::string(name);
      fail((is_directory ? "failed to remove directory " : "failed to remove file ") + child + ": " + os_text(e));
    }
  }
}

// `blob`, when given, is `data` with its digest.
void unpack_into(const std::filesystem::path& rootfs, std::span<const std::byte> data, std::string_view media_type,
                 const Blob* blob) {
  std::error_code made;
  // Succeeds without change when the root already exists.
  std::filesystem::create_directories(rootfs, made);
  if (made) fail("failed to create rootfs directory: " + os_text(made.value()));

  std::unique_ptr<LayerStream> stream;
  try {
    // Only the decoder's creation throws here; later decoding faults arrive through read_stream as
    // archive errors.
    stream = open_layer_stream(compression_from_media_type(media_type, data), data, blob);
  } catch (const StreamError& e) {
    fail(e.what());
  }
  // Declared after `stream`, so the reader is freed first, while the stream it reads from is still
  // alive.
  const std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  if (!reader) fail("failed to read tar entry: cannot allocate the archive reader");
  archive_read_support_format_tar(reader.get());
  // Lets a zero-length layer read as an archive with no entries.
  archive_read_support_format_empty(reader.get());
  if (archive_read_open(reader.get(), stream.get(), nullptr, read_stream, nullptr) != ARCHIVE_OK) {
    fail("failed to read tar entry: " + archive_text(reader.get()));
  }
  // Held in an optional so that a system_error from building the RootfsDir is reported as a root
  // failure.
  std::optional<Extraction> extraction;
  try {
    extraction.emplace(rootfs, reader.get());
  } catch (const std::system_error& e) {
    fail("failed to create rootfs directory: " + os_text(e));
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) return;
    // Headers read with a warning are still applied.
    if (rc < ARCHIVE_WARN) fail("failed to read tar entry: " + archive_text(reader.get()));
    extraction->apply(entry);
  }
}

// The same, its failures as the unpacker reports them.
void unpack(const std::filesystem::path& rootfs, std::span<const std::byte> data, std::string_view media_type,
            const Blob* blob) {
  try {
    unpack_into(rootfs, data, media_type, blob);
  } catch (const CacheError& e) {
    throw RegistryError(e);
  } catch (const std::system_error& e) {
    // Errors not caught inside, such as opening the root itself in apply, also reach callers as
    // Io.
    throw RegistryError(CacheError(CacheError::Kind::Io, os_text(e)));
  }
}

}  // namespace

Compression detect_compression(std::span<const std::byte> data) {
  if (data.size() < 4) {
    obs::warn(kTarget, "insufficient data for magic byte detection, assuming uncompressed tar",
              {{"data_len", data.size()}});
    return Compression::None;
  }
  const auto byte = [&](std::size_t i) { return std::to_integer<unsigned>(data[i]); };
  // zstd is matched on four bytes and gzip on two, so fewer than four bytes skip both.
  if (byte(0) == 0x28 && byte(1) == 0xB5 && byte(2) == 0x2F && byte(3) == 0xFD) return Compression::Zstd;
  if (byte(0) == 0x1F && byte(1) == 0x8B) return Compression::Gzip;
  return Compression::None;
}

Compression compression_from_media_type(std::string_view media_type, std::span<const std::byte> data) {
  // Media types match exactly; any other text, a parameter suffix included, falls back to the
  // magic bytes.
  if (media_type == "application/vnd.oci.image.layer.v1.tar") return Compression::None;
  if (media_type == "application/vnd.oci.image.layer.v1.tar+gzip" ||
      media_type == "application/vnd.docker.image.rootfs.diff.tar.gzip") {
    return Compression::Gzip;
  }
  if (media_type == "application/vnd.oci.image.layer.v1.tar+zstd") return Compression::Zstd;
  obs::debug(kTarget, "unrecognized media type, detecting compression from magic bytes", {{"media_type", media_type}});
  return detect_compression(data);
}

bool dir_has_entries(const std::filesystem::path& directory) {
  // A directory that cannot be opened counts as having no entries.
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), ::closedir);
  if (!listing) return false;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(listing.get());
    if (item == nullptr) return errno != 0;
    const std::string_view name(item->d_name);
    // Stops at the first name other than "." and "..".
    if (name != "." && name != "..") return true;
  }
}

void LayerUnpacker::unpack_layer(std::span<const std::byte> data, std::string_view media_type) const {
  unpack(rootfs_, data, media_type, nullptr);
}

void LayerUnpacker::unpack_layer(const Blob& blob, std::string_view media_type) const {
  // Passing the blob as well lets a gzip layer already inflated under its digest be reused.
  unpack(rootfs_, blob, media_type, &blob);
}

}  // namespace orvane::registry
