/*
 * Holds the built-in runtime templates as compile-time constants: one Dockerfile text per runtime,
 * the marker file lists, and a table of RuntimeTemplateInfo rows in enum order. runtime_templates
 * and template_info hand out views into that table. runtime_template_from_name matches lower-cased
 * text against a fixed alias list, and detect_runtime probes a directory for marker files. None of
 * this data is written after initialisation.
 */
#include "orvane/builder/runtime_templates.h"

#include <sys/stat.h>

#include <array>
#include <string>

#include "ascii_text.h"

namespace orvane::builder {
namespace {

// These lists feed detect_files only: Node20 and Node22 share kNodeFiles and both Python rows
// share kPythonFiles. detect_runtime also looks for deno.lock, Pipfile and poetry.lock, and
// applies its own precedence.
constexpr std::array<std::string_view, 1> kNodeFiles{"package.json"};
constexpr std::array<std::string_view, 3> kPythonFiles{"requirements.txt", "pyproject.toml", "setup.py"};
constexpr std::array<std::string_view, 1> kRustFiles{"Cargo.toml"};
constexpr std::array<std::string_view, 1> kGoFiles{"go.mod"};
constexpr std::array<std::string_view, 2> kDenoFiles{"deno.json", "deno.jsonc"};
constexpr std::array<std::string_view, 1> kBunFiles{"bun.lockb"};

// The Dockerfile texts are raw string literals with the dockerfile delimiter, so quotes,
// backslashes and $ inside them reach the template byte for byte.
constexpr std::string_view kNode20Dockerfile = R"dockerfile(# Multi-stage build for Node.js 20
# Optimized for production with minimal image size

ARG NODE_ENV=production

FROM node:20-alpine AS builder
WORKDIR /app

# Install dependencies first for better layer caching
COPY package*.json ./
RUN npm ci --only=production && npm cache clean --force

FROM node:20-alpine
WORKDIR /app

# Copy production dependencies
COPY --from=builder /app/node_modules ./node_modules

# Copy application source
COPY . .

# Set environment
ENV NODE_ENV=${NODE_ENV}

# Run as non-root user
USER node

# Default command - override with your entry point
CMD ["node", "index.js"]
)dockerfile";

constexpr std::string_view kNode22Dockerfile = R"dockerfile(# Multi-stage build for Node.js 22
# Optimized for production with minimal image size

ARG NODE_ENV=production

FROM node:22-alpine AS builder
WORKDIR /app

# Install dependencies first for better layer caching
COPY package*.json ./
RUN npm ci --only=production && npm cache clean --force

FROM node:22-alpine
WORKDIR /app

# Copy production dependencies
COPY --from=builder /app/node_modules ./node_modules

# Copy application source
COPY . .

# Set environment
ENV NODE_ENV=${NODE_ENV}

# Run as non-root user
USER node

# Default command - override with your entry point
CMD ["node", "index.js"]
)dockerfile";

constexpr std::string_view kPython312Dockerfile = R"dockerfile(# Multi-stage build for Python 3.12
# Optimized for production with minimal image size

FROM python:3.12-slim AS builder
WORKDIR /app

# Install build dependencies if needed
RUN apt-get update && apt-get install -y --no-install-recommends \
    build-essential \
    && rm -rf /var/lib/apt/lists/*

# Install Python dependencies to user directory
COPY requirements.txt ./
RUN pip install --no-cache-dir --user -r requirements.txt

FROM python:3.12-slim
WORKDIR /app

# Copy installed packages from builder
COPY --from=builder /root/.local /root/.local

# Ensure scripts in .local are usable
ENV PATH=/root/.local/bin:$PATH

# Copy application source
COPY . .

# Default command - override with your entry point
CMD ["python", "main.py"]
)dockerfile";

constexpr std::string_view kPython313Dockerfile = R"dockerfile(# Multi-stage build for Python 3.13
# Optimized for production with minimal image size

FROM python:3.13-slim AS builder
WORKDIR /app

# Install build dependencies if needed
RUN apt-get update && apt-get install -y --no-install-recommends \
    build-essential \
    && rm -rf /var/lib/apt/lists/*

# Install Python dependencies to user directory
COPY requirements.txt ./
RUN pip install --no-cache-dir --user -r requirements.txt

FROM python:3.13-slim
WORKDIR /app

# Copy installed packages from builder
COPY --from=builder /root/.local /root/.local

# Ensure scripts in .local are usable
ENV PATH=/root/.local/bin:$PATH

# Copy application source
COPY . .

# Default command - override with your entry point
CMD ["python", "main.py"]
)dockerfile";

constexpr std::string_view kRustDockerfile = R"dockerfile(# Multi-stage build for Rust
# Produces a minimal static binary using musl

FROM rust:alpine AS builder
WORKDIR /app

# Install musl-dev for static linking
RUN apk add --no-cache musl-dev

# Copy manifests first for dependency caching
COPY Cargo.toml Cargo.lock ./

# Create dummy src to build dependencies
RUN mkdir src && echo "fn main() {}" > src/main.rs
RUN cargo build --release && rm -rf src

# Copy actual source and rebuild
COPY src ./src
RUN touch src/main.rs && cargo build --release

FROM alpine:latest
WORKDIR /app

# Copy the built binary
COPY --from=builder /app/target/release/* ./

# Default command - override with your binary name
CMD ["./app"]
)dockerfile";

constexpr std::string_view kGoDockerfile = R"dockerfile(# Multi-stage build for Go
# Produces a minimal static binary

FROM golang:alpine AS builder
WORKDIR /app

# Install git for private dependencies if needed
RUN apk add --no-cache git

# Copy go mod files first for dependency caching
COPY go.mod go.sum ./
RUN go mod download

# Copy source and build
COPY . .
RUN CGO_ENABLED=0 GOOS=linux go build -ldflags="-w -s" -o app .

FROM alpine:latest
WORKDIR /app

# Add ca-certificates for HTTPS
RUN apk add --no-cache ca-certificates

# Copy the built binary
COPY --from=builder /app/app ./

# Default command
CMD ["./app"]
)dockerfile";

constexpr std::string_view kDenoDockerfile = R"dockerfile(# Deno runtime image
# Uses official Deno image with sensible defaults

FROM denoland/deno:latest
WORKDIR /app

# Cache dependencies (if using import map or deps.ts)
COPY deno.json* deno.lock* deps.ts* ./
RUN deno cache deps.ts 2>/dev/null || true

# Copy application source
COPY . .

# Cache the main module
RUN deno cache main.ts

# Run as non-root deno user
USER deno

# Default command with common permissions
# Adjust permissions as needed for your application
CMD ["run", "--allow-net", "--allow-read", "--allow-env", "main.ts"]
)dockerfile";

constexpr std::string_view kBunDockerfile = R"dockerfile(# Multi-stage build for Bun
# Optimized for production with minimal image size

FROM oven/bun:latest AS builder
WORKDIR /app

# Install dependencies first for better layer caching
COPY package.json bun.lockb* ./
RUN bun install --frozen-lockfile --production

FROM oven/bun:latest
WORKDIR /app

# Copy production dependencies
COPY --from=builder /app/node_modules ./node_modules

# Copy application source
COPY . .

# Run as non-root user
USER bun

# Default command - override with your entry point
CMD ["bun", "run", "index.ts"]
)dockerfile";

// Rows must stay in the same order as the RuntimeTemplate enumerators, because template_info
// indexes this array by the enumerator's value.
constexpr std::array<RuntimeTemplateInfo, 8> kTemplates{{
    {RuntimeTemplate::Node20, "node20", "Node.js 20 (LTS) - Alpine-based, production optimized", kNodeFiles,
     kNode20Dockerfile},
    {RuntimeTemplate::Node22, "node22", "Node.js 22 (Current) - Alpine-based, production optimized", kNodeFiles,
     kNode22Dockerfile},
    {RuntimeTemplate::Python312, "python312", "Python 3.12 - Slim Debian-based with pip", kPythonFiles,
     kPython312Dockerfile},
    {RuntimeTemplate::Python313, "python313", "Python 3.13 - Slim Debian-based with pip", kPythonFiles,
     kPython313Dockerfile},
    {RuntimeTemplate::Rust, "rust", "Rust - Static musl binary, minimal Alpine runtime", kRustFiles, kRustDockerfile},
    {RuntimeTemplate::Go, "go", "Go - Static binary, minimal Alpine runtime", kGoFiles, kGoDockerfile},
    {RuntimeTemplate::Deno, "deno", "Deno - Official runtime with TypeScript support", kDenoFiles, kDenoDockerfile},
    {RuntimeTemplate::Bun, "bun", "Bun - Fast JavaScript runtime and bundler", kBunFiles, kBunDockerfile},
}};

// One spelling of a template name; several spellings may map to the same runtime.
struct Alias {
  std::string_view name;
  RuntimeTemplate runtime;
};
// Every spelling is lower case because the lookup lower-cases its input first; the unversioned
// node and python map to Node20 and Python312.
constexpr Alias kAliases[] = {
    {"node", RuntimeTemplate::Node20},
    {"node20", RuntimeTemplate::Node20},
    {"node-20", RuntimeTemplate::Node20},
    {"nodejs20", RuntimeTemplate::Node20},
    {"node22", RuntimeTemplate::Node22},
    {"node-22", RuntimeTemplate::Node22},
    {"nodejs22", RuntimeTemplate::Node22},
    {"python", RuntimeTemplate::Python312},
    {"python312", RuntimeTemplate::Python312},
    {"python-312", RuntimeTemplate::Python312},
    {"python3.12", RuntimeTemplate::Python312},
    {"python313", RuntimeTemplate::Python313},
    {"python-313", RuntimeTemplate::Python313},
    {"python3.13", RuntimeTemplate::Python313},
    {"rust", RuntimeTemplate::Rust},
    {"rs", RuntimeTemplate::Rust},
    {"go", RuntimeTemplate::Go},
    {"golang", RuntimeTemplate::Go},
    {"deno", RuntimeTemplate::Deno},
    {"bun", RuntimeTemplate::Bun},
};

}  // namespace

// The span views the static table, so it stays valid for the whole program.
std::span<const RuntimeTemplateInfo> runtime_templates() { return kTemplates; }

// The enumerator value doubles as the row index: Rust is 4, and kTemplates[4] is the rust row.
const RuntimeTemplateInfo& template_info(RuntimeTemplate runtime) {
  return kTemplates[static_cast<std::size_t>(runtime)];
}

std::optional<RuntimeTemplate> runtime_template_from_name(std::string_view text) {
  // ASCII lower-casing is enough: no other character lower-cases into one of the names.
  const std::string name = ascii_lower(text);
  // A linear scan over the twenty aliases, none of which repeats. For example, "Python3.13"
  // lower-cases to "python3.13" and returns Python313, while " node" with its leading space
  // matches nothing.
  for (const Alias& alias : kAliases) {
    if (name == alias.name) return alias.runtime;
  }
  return std::nullopt;
}

std::optional<RuntimeTemplate> detect_runtime(const std::filesystem::path& context) {
  // stat follows symbolic links and succeeds for any kind of entry. A directory, or a link to one,
  // therefore counts as present, while a dangling link or an entry stat cannot reach counts as
  // absent.
  const auto has = [&](const char* file) {
    struct stat st {};
    return ::stat((context / file).c_str(), &st) == 0;
  };
  // package.json and the deno config are probed once because several of the rules below share
  // them.
  const bool package_json = has("package.json");
  const bool deno_config = has("deno.json") || has("deno.jsonc");
  // Bun is tested before Deno and Node. A folder with package.json, bun.lockb and deno.json gives
  // Bun, one with package.json and deno.jsonc gives Deno, and package.json alone gives Node20.
  if (package_json && has("bun.lockb")) return RuntimeTemplate::Bun;
  if (package_json && deno_config) return RuntimeTemplate::Deno;
  if (package_json) return RuntimeTemplate::Node20;
  // Without package.json, any of the three Deno markers is enough, and Deno still outranks
  // Cargo.toml.
  if (deno_config || has("deno.lock")) return RuntimeTemplate::Deno;
  if (has("Cargo.toml")) return RuntimeTemplate::Rust;
  // Every Python marker maps to Python312, and go.mod is tested last, so a folder holding both
  // Cargo.toml and go.mod is detected as Rust. Node22 and Python313 are never returned here.
  for (const char* file : {"pyproject.toml", "requirements.txt", "setup.py", "Pipfile", "poetry.lock"}) {
    if (has(file)) return RuntimeTemplate::Python312;
  }
  if (has("go.mod")) return RuntimeTemplate::Go;
  // nullopt also covers a context directory that does not exist, since every stat then fails.
  return std::nullopt;
}

}  // namespace orvane::builder
