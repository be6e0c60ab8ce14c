#include "orvane/builder/runtime_templates.h"

#include <array>

namespace orvane::builder {
namespace {

constexpr std::array<std::string_view, 1> kNodeFiles{"package.json"};
constexpr std::array<std::string_view, 3> kPythonFiles{"requirements.txt", "pyproject.toml", "setup.py"};
constexpr std::array<std::string_view, 1> kRustFiles{"Cargo.toml"};
constexpr std::array<std::string_view, 1> kGoFiles{"go.mod"};
constexpr std::array<std::string_view, 2> kDenoFiles{"deno.json", "deno.jsonc"};
constexpr std::array<std::string_view, 1> kBunFiles{"bun.lockb"};

constexpr std::array<RuntimeTemplateInfo, 8> kTemplates{{
    {RuntimeTemplate::Node20, "node20", "Node.js 20 (LTS) - Alpine-based, production optimized", kNodeFiles},
    {RuntimeTemplate::Node22, "node22", "Node.js 22 (Current) - Alpine-based, production optimized", kNodeFiles},
    {RuntimeTemplate::Python312, "python312", "Python 3.12 - Slim Debian-based with pip", kPythonFiles},
    {RuntimeTemplate::Python313, "python313", "Python 3.13 - Slim Debian-based with pip", kPythonFiles},
    {RuntimeTemplate::Rust, "rust", "Rust - Static musl binary, minimal Alpine runtime", kRustFiles},
    {RuntimeTemplate::Go, "go", "Go - Static binary, minimal Alpine runtime", kGoFiles},
    {RuntimeTemplate::Deno, "deno", "Deno - Official runtime with TypeScript support", kDenoFiles},
    {RuntimeTemplate::Bun, "bun", "Bun - Fast JavaScript runtime and bundler", kBunFiles},
}};

}  // namespace

std::span<const RuntimeTemplateInfo> runtime_templates() { return kTemplates; }

}  // namespace orvane::builder
