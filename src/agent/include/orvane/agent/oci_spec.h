#pragma once
// The OCI runtime configuration ("config.json") of one replica, built from its service's
// command, environment, privileged flag and storage list; nothing else of the service
// reaches the container.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "orvane/agent/container_id.h"
#include "orvane/spec/records.h"

namespace orvane::agent {

// Host paths of the prepared volumes, keyed by the named volume's name, "_anon_" + sanitised
// target, or "_s3_" + bucket + "_" + prefix.
using VolumePaths = std::map<std::string, std::filesystem::path>;

std::string anonymous_volume_key(const std::string& target);
std::string s3_volume_key(const std::string& bucket, const std::optional<std::string>& prefix);

// Refuses, with InvalidSpec, storage entries whose values would reach a mount option or the
// s3fs command line in an unsafe form (tmpfs size, S3 bucket, prefix and endpoint). Called
// before any file of the container is touched.
void check_storage_entries(const spec::ServiceSpec& spec);

// Throws AgentError InvalidSpec, also for what check_storage_entries refuses. `cgroups_path`
// goes to linux.cgroupsPath; an empty one leaves the member out. Logs a WARN per referenced
// variable that is set but empty.
nlohmann::ordered_json build_oci_spec(const ContainerId& id, const spec::ServiceSpec& spec,
                                      const VolumePaths& volume_paths, const std::string& cgroups_path);

}  // namespace orvane::agent
