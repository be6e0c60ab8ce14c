#pragma once
// The one error of the image builder. what() is the kind's fixed text with its values in place;
// control characters other than tab and line feed are escaped in it, so a text that came from a
// build step cannot drive the terminal it is printed on. ContextRead and IoError are thrown
// nested over the I/O error they report, so a printed chain of causes shows it on its own line.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvane::builder {

class BuildError : public std::runtime_error {
 public:
  enum class Kind {
    DockerfileParse,     // "Dockerfile parse error at line {line}: {message}"
    ContextRead,         // "Failed to read build context at '{path}': {source}"
    PathEscape,          // "Path escape attempt: '{path}' escapes build context"
    FileIgnored,         // "File '{path}' is ignored by .dockerignore"
    StageNotFound,       // "Stage '{name}' not found in Dockerfile"
    RunFailed,           // "RUN command failed with exit code {exit_code}: {command}"
    LayerCreate,         // "Failed to create layer: {message}"
    CacheError,          // "Cache error: {message}"
    RegistryError,       // "Registry error: {message}"
    IoError,             // "IO error: {0}"
    VariableExpansion,   // "Variable expansion failed: {0}"
    InvalidInstruction,  // "Invalid instruction '{instruction}': {reason}"
    BuildahExecution,    // "Buildah execution failed: {command} (exit code {exit_code}): {stderr}"
    ContextTooLarge,     // "Build context too large: {size} bytes (max: {max} bytes)"
    BaseImageNotFound,   // "Base image not found: {image}"
    CircularDependency,  // "Circular dependency detected in multi-stage build: {stages}"
    BuildahNotFound,     // "Buildah not found: {message}"
  };

  // The kinds whose one value is a text: LayerCreate, CacheError, RegistryError, IoError,
  // VariableExpansion, BaseImageNotFound, BuildahNotFound, StageNotFound.
  BuildError(Kind kind, std::string_view text);

  static BuildError dockerfile_parse(std::string_view message, std::size_t line);
  // `source` is the text of the I/O error that the caller nests under this one.
  static BuildError context_read(const std::filesystem::path& path, std::string_view source);
  static BuildError path_escape(std::string_view path);
  static BuildError file_ignored(std::string_view path);
  static BuildError run_failed(std::string_view command, int exit_code);
  static BuildError invalid_instruction(std::string_view instruction, std::string_view reason);
  static BuildError buildah_execution(std::string_view command, int exit_code, std::string_view stderr_text);
  static BuildError context_too_large(std::uint64_t size, std::uint64_t max);
  static BuildError circular_dependency(const std::vector<std::string>& stages);

  Kind kind() const noexcept { return kind_; }

 private:
  struct Whole {
    std::string text;
  };
  BuildError(Kind kind, Whole message);
  Kind kind_;
};

// Inside a catch block: throws `error` with the exception being handled nested inside it.
[[noreturn]] void throw_over_current(BuildError error);
// Throws `error` with the OS error `cause` nested inside it.
[[noreturn]] void throw_with_cause(BuildError error, const std::error_code& cause);
// The whole file as text; throws ContextRead (over the OS error) when it cannot be read or is
// not UTF-8.
std::string read_build_file(const std::filesystem::path& path);

}  // namespace orvane::builder
