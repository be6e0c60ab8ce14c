/*
 * Builds buildah argument lists: one factory per subcommand (rm, commit, tag, run, copy, add and
 * the config variants), and instruction_to_commands, which turns one parsed build instruction into
 * zero or more of them. The helpers in the anonymous namespace give the shared shapes: config puts
 * option, value and container in that order, and run_prefix puts the --env pairs, then the
 * container, then "--". Both ways of displaying a command, to_command_string and debug_text, pass
 * the arguments through shown_args first, so the part of a --creds value from its colon on never
 * appears. escape_json_string quotes the words of the JSON arrays written for exec-form
 * entrypoint, cmd, shell and healthcheck values.
 */
#include "orvane/builder/buildah_command.h"

#include <fmt/format.h>

#include <type_traits>

#include "orvane/core/debug_text.h"

namespace orvane::builder {
namespace {

std::string json_array(const std::vector<std::string>& words) {
  std::string out = "[";
  // Each word is escaped and quoted, with ", " between words: {"a", "b c"} gives ["a", "b c"], and
  // an empty list gives [].
  for (std::size_t i = 0; i < words.size(); ++i) out += (i == 0 ? "\"" : ", \"") + escape_json_string(words[i]) + "\"";
  return out + "]";
}

// The argument order is option, value, container, e.g. config --workingdir /app ctr; every
// config_* factory except config_healthcheck goes through here.
BuildahCommand config(std::string_view option, std::string value, std::string_view container) {
  BuildahCommand c("config");
  c.args.insert(c.args.end(), {std::string(option), std::move(value), std::string(container)});
  return c;
}

void add_option(BuildahCommand& c, std::string_view flag, const std::optional<std::string>& value) {
  if (value) c.args.insert(c.args.end(), {std::string(flag), *value});
}

// The context directory and the ignore file are added together or not at all.
void add_ignore(BuildahCommand& c, const std::optional<IgnoreFile>& ignore) {
  if (ignore) c.args.insert(c.args.end(), {"--contextdir", ignore->context_dir, "--ignorefile", ignore->path});
}

// The "--" ends buildah's own options, so words after it that begin with "-" reach the command in
// the container. Each env entry becomes its own --env flag placed before the container.
BuildahCommand run_prefix(std::string_view container, const std::vector<std::string>& env) {
  BuildahCommand c("run");
  for (const std::string& entry : env) c.args.insert(c.args.end(), {"--env", entry});
  c.args.insert(c.args.end(), {std::string(container), "--"});
  return c;
}

// duration_cast truncates toward zero: 1500 ms gives "1s" and 999 ms gives "0s".
std::string seconds_text(std::chrono::nanoseconds d) {
  return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// What every display of a command shows in place of its arguments: the password after
// "--creds" is cut off.
std::vector<std::string> shown_args(const std::vector<std::string>& args) {
  std::vector<std::string> shown = args;
  // The loop starts at 1 because it looks at the argument before. Example: {"--creds",
  // "user:secret"} is shown as {"--creds", "user"}.
  for (std::size_t i = 1; i < shown.size(); ++i) {
    if (shown[i - 1] == "--creds") shown[i] = shown[i].substr(0, shown[i].find(':'));
  }
  return shown;
}

}  // namespace

BuildahCommand BuildahCommand::rm(std::string_view container) {
  BuildahCommand c("rm");
  c.args.emplace_back(container);
  return c;
}

// All flags go before the positional container and image.
BuildahCommand BuildahCommand::commit(std::string_view container, std::string_view image,
                                      const std::optional<std::string>& format, bool squash) {
  BuildahCommand c("commit");
  add_option(c, "--format", format);
  if (squash) c.args.emplace_back("--squash");
  c.args.insert(c.args.end(), {std::string(container), std::string(image)});
  return c;
}

BuildahCommand BuildahCommand::tag(std::string_view image, std::string_view tag) {
  BuildahCommand c("tag");
  c.args.insert(c.args.end(), {std::string(image), std::string(tag)});
  return c;
}

BuildahCommand BuildahCommand::run_shell(std::string_view container, std::string_view command,
                                         const std::vector<std::string>& env) {
  BuildahCommand c = run_prefix(container, env);
  c.args.insert(c.args.end(), {"/bin/sh", "-c", std::string(command)});
  return c;
}

BuildahCommand BuildahCommand::run_exec(std::string_view container, const std::vector<std::string>& words,
                                        const std::vector<std::string>& env) {
  BuildahCommand c = run_prefix(container, env);
  c.args.insert(c.args.end(), words.begin(), words.end());
  return c;
}

// The flags come first, then the container, then every source, and the destination last.
BuildahCommand BuildahCommand::copy(std::string_view container, const CopyInstruction& copy,
                                    const std::optional<IgnoreFile>& ignore) {
  BuildahCommand c("copy");
  add_option(c, "--from", copy.from);
  add_option(c, "--chown", copy.chown);
  add_option(c, "--chmod", copy.chmod);
  add_ignore(c, ignore);
  c.args.emplace_back(container);
  c.args.insert(c.args.end(), copy.sources.begin(), copy.sources.end());
  c.args.push_back(copy.destination);
  return c;
}

BuildahCommand BuildahCommand::add(std::string_view container, const AddInstruction& add,
                                   const std::optional<IgnoreFile>& ignore) {
  BuildahCommand c("add");
  add_option(c, "--chown", add.chown);
  add_option(c, "--chmod", add.chmod);
  add_ignore(c, ignore);
  c.args.emplace_back(container);
  c.args.insert(c.args.end(), add.sources.begin(), add.sources.end());
  c.args.push_back(add.destination);
  return c;
}

BuildahCommand BuildahCommand::config_env(std::string_view container, std::string_view name, std::string_view value) {
  return config("--env", fmt::format("{}={}", name, value), container);
}

BuildahCommand BuildahCommand::config_workdir(std::string_view container, std::string_view directory) {
  return config("--workingdir", std::string(directory), container);
}

BuildahCommand BuildahCommand::config_port(std::string_view container, const ExposeInstruction& expose) {
  // Only ExposeProtocol::Udp gives "udp"; every other protocol is written as "tcp", so port 53
  // with Udp gives "53/udp".
  return config("--port", fmt::format("{}/{}", expose.port, expose.protocol == ExposeProtocol::Udp ? "udp" : "tcp"),
                container);
}

BuildahCommand BuildahCommand::config_entrypoint(std::string_view container, const ShellOrExec& entrypoint) {
  // A shell-form entrypoint is stored as the exec array ["/bin/sh", "-c", text].
  if (const auto* shell = std::get_if<ShellForm>(&entrypoint)) {
    return config("--entrypoint", json_array({"/bin/sh", "-c", shell->text}), container);
  }
  return config("--entrypoint", json_array(std::get<ExecForm>(entrypoint).words), container);
}

BuildahCommand BuildahCommand::config_cmd(std::string_view container, const ShellOrExec& cmd) {
  if (const auto* shell = std::get_if<ShellForm>(&cmd)) {
    // A shell-form cmd becomes a plain string rather than a JSON array: the text echo "hi" becomes
    // /bin/sh -c "echo \"hi\"".
    return config("--cmd", "/bin/sh -c \"" + escape_json_string(shell->text) + "\"", container);
  }
  return config("--cmd", json_array(std::get<ExecForm>(cmd).words), container);
}

BuildahCommand BuildahCommand::config_user(std::string_view container, std::string_view user) {
  return config("--user", std::string(user), container);
}

BuildahCommand BuildahCommand::config_label(std::string_view container, std::string_view name, std::string_view value) {
  return config("--label", fmt::format("{}={}", name, value), container);
}

BuildahCommand BuildahCommand::config_volume(std::string_view container, std::string_view path) {
  return config("--volume", std::string(path), container);
}

BuildahCommand BuildahCommand::config_stop_signal(std::string_view container, std::string_view signal) {
  return config("--stop-signal", std::string(signal), container);
}

BuildahCommand BuildahCommand::config_shell(std::string_view container, const std::vector<std::string>& words) {
  return config("--shell", json_array(words), container);
}

BuildahCommand BuildahCommand::config_healthcheck(std::string_view container, const HealthcheckInstruction& health) {
  // With no check, the value NONE is passed in place of a command.
  if (!health.check) return config("--healthcheck", "NONE", container);
  const HealthCheck& check = *health.check;
  BuildahCommand c("config");
  c.args.emplace_back("--healthcheck");
  if (const auto* shell = std::get_if<ShellForm>(&check.command)) {
    // Shell-form text is appended as it stands after "CMD "; only the exec form is JSON-escaped.
    c.args.push_back("CMD " + shell->text);
  } else {
    c.args.push_back("CMD " + json_array(std::get<ExecForm>(check.command).words));
  }
  // Each duration that is present adds its flag followed by a whole number of seconds; an absent
  // one adds nothing.
  const auto duration = [&](std::string_view flag, const std::optional<std::chrono::nanoseconds>& d) {
    if (d) c.args.insert(c.args.end(), {std::string(flag), seconds_text(*d)});
  };
  duration("--healthcheck-interval", check.interval);
  duration("--healthcheck-timeout", check.timeout);
  duration("--healthcheck-start-period", check.start_period);
  if (check.retries) c.args.insert(c.args.end(), {"--healthcheck-retries", std::to_string(*check.retries)});
  c.args.emplace_back(container);
  return c;
}

// An argument containing a space or a double quote is wrapped in double quotes, with each inner
// quote preceded by a backslash: a "b" is shown as "a \"b\"". Any other argument is appended as it
// stands.
std::string BuildahCommand::to_command_string() const {
  std::string out = "buildah";
  for (const std::string& arg : shown_args(args)) {
    out += ' ';
    if (arg.find_first_of(" \"") == std::string::npos) {
      out += arg;
      continue;
    }
    out += '"';
    for (const char c : arg) {
      if (c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::string BuildahCommand::debug_text() const {
  std::string list;
  // The arguments are joined with ", ", each one passed through core::quoted.
  for (const std::string& arg : shown_args(args)) list += (list.empty() ? "" : ", ") + core::quoted(arg);
  return "BuildahCommand { program: \"buildah\", args: [" + list + "], env: {} }";
}

// One instruction can give several commands: ENV and LABEL give one per pair and VOLUME one per
// path, in the order of the instruction's own list. ARG gives none.
std::vector<BuildahCommand> instruction_to_commands(std::string_view container, const Instruction& instruction,
                                                    const StepOptions& options) {
  std::vector<BuildahCommand> out;
  std::visit(
      [&](const auto& in) {
        using T = std::decay_t<decltype(in)>;
        if constexpr (std::is_same_v<T, RunInstruction>) {
          if (const auto* shell = std::get_if<ShellForm>(&in.command)) {
            out.push_back(BuildahCommand::run_shell(container, shell->text, options.run_env));
          } else {
            out.push_back(BuildahCommand::run_exec(container, std::get<ExecForm>(in.command).words, options.run_env));
          }
        } else if constexpr (std::is_same_v<T, CopyInstruction>) {
          out.push_back(BuildahCommand::copy(container, in, options.ignore));
        } else if constexpr (std::is_same_v<T, AddInstruction>) {
          out.push_back(BuildahCommand::add(container, in, options.ignore));
        } else if constexpr (std::is_same_v<T, EnvInstruction>) {
          for (const auto& [name, value] : in.vars) out.push_back(BuildahCommand::config_env(container, name, value));
        } else if constexpr (std::is_same_v<T, WorkdirInstruction>) {
          out.push_back(BuildahCommand::config_workdir(container, in.path));
        } else if constexpr (std::is_same_v<T, ExposeInstruction>) {
          out.push_back(BuildahCommand::config_port(container, in));
        } else if constexpr (std::is_same_v<T, LabelInstruction>) {
          for (const auto& [name, value] : in.labels)
            out.push_back(BuildahCommand::config_label(container, name, value));
        } else if constexpr (std::is_same_v<T, UserInstruction>) {
          out.push_back(BuildahCommand::config_user(container, in.user));
        } else if constexpr (std::is_same_v<T, EntrypointInstruction>) {
          out.push_back(BuildahCommand::config_entrypoint(container, in.command));
        } else if constexpr (std::is_same_v<T, CmdInstruction>) {
          out.push_back(BuildahCommand::config_cmd(container, in.command));
        } else if constexpr (std::is_same_v<T, VolumeInstruction>) {
          for (const std::string& path : in.paths) out.push_back(BuildahCommand::config_volume(container, path));
        } else if constexpr (std::is_same_v<T, ShellInstruction>) {
          out.push_back(BuildahCommand::config_shell(container, in.words));
        } else if constexpr (std::is_same_v<T, StopsignalInstruction>) {
          out.push_back(BuildahCommand::config_stop_signal(container, in.signal));
        } else if constexpr (std::is_same_v<T, HealthcheckInstruction>) {
          out.push_back(BuildahCommand::config_healthcheck(container, in));
        } else {
          // Any Instruction alternative not handled above fails this static_assert at compile
          // time.
          static_assert(std::is_same_v<T, ArgInstruction>);  // nothing to run
        }
      },
      instruction);
  return out;
}

// Only backslash, double quote, newline, carriage return and tab are escaped; every other byte,
// including other control characters, is copied unchanged.
std::string escape_json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace orvane::builder
