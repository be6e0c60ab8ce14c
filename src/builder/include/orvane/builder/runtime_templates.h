#pragma once
// The built-in runtime templates: fixed data, safe to read from any thread.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace orvane::builder {

// The order is the order of every listing.
enum class RuntimeTemplate { Node20, Node22, Python312, Python313, Rust, Go, Deno, Bun };

struct RuntimeTemplateInfo {
  RuntimeTemplate runtime;
  std::string_view name;
  std::string_view description;
  // Descriptive only: detect_runtime has its own rule.
  std::span<const std::string_view> detect_files;
  std::string_view dockerfile;
};

std::span<const RuntimeTemplateInfo> runtime_templates();
const RuntimeTemplateInfo& template_info(RuntimeTemplate runtime);

// The template a user's text names, in any letter case ("Node", "python3.13", "golang", ...);
// nothing for any other text, untrimmed.
std::optional<RuntimeTemplate> runtime_template_from_name(std::string_view text);

// The template the project files in `context` point to: bun, deno, node20, deno, rust, python312,
// go, by the first rule that applies; nothing when none does. A directory of a marker's name
// counts as the file.
std::optional<RuntimeTemplate> detect_runtime(const std::filesystem::path& context);

}  // namespace orvane::builder
