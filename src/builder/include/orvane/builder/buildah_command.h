#pragma once
// One run of the buildah program: its arguments, the subcommand first, each flag and each value
// a separate element (no shell ever reads them). The builders here only describe commands; the
// executor runs them. Stateless and thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/builder/dockerfile.h"

namespace orvane::builder {

// A .dockerignore file that buildah applies to what COPY and ADD take from the build context.
struct IgnoreFile {
  std::string context_dir;  // absolute
  std::string path;         // absolute
};

// What the build adds to the commands of one instruction.
struct StepOptions {
  std::vector<std::string> run_env;  // "NAME=value" for RUN: the build arguments in scope
  std::optional<IgnoreFile> ignore;  // for COPY and ADD sources from the build context
};

struct BuildahCommand {
  std::vector<std::string> args;

  explicit BuildahCommand(std::string subcommand) : args{std::move(subcommand)} {}

  static BuildahCommand rm(std::string_view container);
  static BuildahCommand commit(std::string_view container, std::string_view image,
                               const std::optional<std::string>& format, bool squash);
  static BuildahCommand tag(std::string_view image, std::string_view tag);
  static BuildahCommand run_shell(std::string_view container, std::string_view command,
                                  const std::vector<std::string>& env = {});
  static BuildahCommand run_exec(std::string_view container, const std::vector<std::string>& words,
                                 const std::vector<std::string>& env = {});
  static BuildahCommand copy(std::string_view container, const CopyInstruction& copy,
                             const std::optional<IgnoreFile>& ignore = std::nullopt);
  static BuildahCommand add(std::string_view container, const AddInstruction& add,
                            const std::optional<IgnoreFile>& ignore = std::nullopt);
  static BuildahCommand config_env(std::string_view container, std::string_view name, std::string_view value);
  static BuildahCommand config_workdir(std::string_view container, std::string_view directory);
  static BuildahCommand config_port(std::string_view container, const ExposeInstruction& expose);
  static BuildahCommand config_entrypoint(std::string_view container, const ShellOrExec& entrypoint);
  static BuildahCommand config_cmd(std::string_view container, const ShellOrExec& cmd);
  static BuildahCommand config_user(std::string_view container, std::string_view user);
  static BuildahCommand config_label(std::string_view container, std::string_view name, std::string_view value);
  static BuildahCommand config_volume(std::string_view container, std::string_view path);
  static BuildahCommand config_stop_signal(std::string_view container, std::string_view signal);
  static BuildahCommand config_shell(std::string_view container, const std::vector<std::string>& words);
  static BuildahCommand config_healthcheck(std::string_view container, const HealthcheckInstruction& health);

  // "buildah" and the arguments, blank-separated; an argument holding a blank or a double quote
  // is written in double quotes. For logs and error texts only: the value after "--creds" shows
  // its user name alone.
  std::string to_command_string() const;
  // BuildahCommand { program: "buildah", args: [...], env: {} }, masked as above.
  std::string debug_text() const;
};

// The commands that apply one instruction to the working container, in order; none for ARG.
std::vector<BuildahCommand> instruction_to_commands(std::string_view container, const Instruction& instruction,
                                                    const StepOptions& options = {});

// Backslash, double quote, line feed, carriage return and tab escaped, for a word between double
// quotes in a JSON-style array; other characters unchanged.
std::string escape_json_string(std::string_view text);

}  // namespace orvane::builder
