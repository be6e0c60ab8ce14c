#pragma once
// The built-in runtime templates: fixed data, safe to read from any thread.

#include <span>
#include <string_view>

namespace orvane::builder {

// The order is the order of every listing.
enum class RuntimeTemplate { Node20, Node22, Python312, Python313, Rust, Go, Deno, Bun };

struct RuntimeTemplateInfo {
  RuntimeTemplate runtime;
  std::string_view name;
  std::string_view description;
  // Descriptive only: the build command's auto-detection has its own rule.
  std::span<const std::string_view> detect_files;
};

std::span<const RuntimeTemplateInfo> runtime_templates();

}  // namespace orvane::builder
