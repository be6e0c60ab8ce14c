#pragma once
// The storage entries of a service: a tagged record (by `type`) with one variant per kind of
// mount. Plain values owned by their service.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "orvane/spec/enums.h"

namespace orvane::spec {

struct StorageBind {
  std::string source;  // required
  std::string target;  // required
  bool readonly = false;
  bool operator==(const StorageBind&) const = default;
};
struct StorageNamed {
  std::string name;    // required; entries of one name share the volume
  std::string target;  // required
  bool readonly = false;
  StorageTier tier = StorageTier::Local;
  bool operator==(const StorageNamed&) const = default;
};
struct StorageAnonymous {
  std::string target;  // required
  StorageTier tier = StorageTier::Local;
  bool operator==(const StorageAnonymous&) const = default;
};
struct StorageTmpfs {
  std::string target;  // required
  std::optional<std::string> size;
  std::optional<std::uint32_t> mode;
  bool operator==(const StorageTmpfs&) const = default;
};
struct StorageS3 {
  std::string bucket;  // required
  std::optional<std::string> prefix;
  std::string target;  // required
  bool readonly = false;
  std::optional<std::string> endpoint;
  std::optional<std::string> credentials;
  bool operator==(const StorageS3&) const = default;
};

// There is no default entry: an entry exists only where the document writes one.
struct StorageSpec {
  using Bind = StorageBind;
  using Named = StorageNamed;
  using Anonymous = StorageAnonymous;
  using Tmpfs = StorageTmpfs;
  using S3 = StorageS3;
  std::variant<Bind, Named, Anonymous, Tmpfs, S3> variant;
  bool operator==(const StorageSpec&) const = default;
};

}  // namespace orvane::spec
