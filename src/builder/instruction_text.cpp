// The display form of instructions. It names every field of an instruction's full form, also
// those this reader never fills (RUN mounts, COPY excludes, ADD checksums ...), so the text a
// display shows stays the same when they are.

#include <fmt/format.h>

#include <type_traits>

#include "orvane/builder/dockerfile.h"
#include "orvane/core/debug_text.h"

namespace orvane::builder {
namespace {

using core::quoted;

// An absent value prints as None and a present one as Some(...) around its quoted form, the shape
// every optional field below uses.
std::string optional_text(const std::optional<std::string>& value) {
  return value ? "Some(" + quoted(*value) + ")" : "None";
}

// Items are joined by a comma and a space, each passed through quoted; an empty vector gives []
// and a single item gets no separator.
std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + quoted(items[i]);
  return out + "]";
}

// Pairs print in the order they are stored, not sorted, so a key that appears twice also prints
// twice.
std::string map_text(const TextPairs& pairs) {
  std::string out = "{";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    out += (i == 0 ? "" : ", ") + quoted(pairs[i].first) + ": " + quoted(pairs[i].second);
  }
  return out + "}";
}

// Anything that is not a ShellForm is taken with std::get as an ExecForm.
std::string command_text(const ShellOrExec& command) {
  if (const auto* shell = std::get_if<ShellForm>(&command)) return "Shell(" + quoted(shell->text) + ")";
  return "Exec(" + list_text(std::get<ExecForm>(command).words) + ")";
}

// Picks the largest unit that divides the count exactly: 30'000'000'000 ns prints Some(30s),
// 1'500'000'000 ns is not whole seconds but is whole milliseconds and prints Some(1500ms), and
// 1'500 ns stays Some(1500ns).
std::string duration_text(const std::optional<std::chrono::nanoseconds>& value) {
  if (!value) return "None";
  const auto ns = value->count();
  if (ns % 1'000'000'000 == 0) return fmt::format("Some({}s)", ns / 1'000'000'000);
  if (ns % 1'000'000 == 0) return fmt::format("Some({}ms)", ns / 1'000'000);
  return fmt::format("Some({}ns)", ns);
}

std::string payload_text(const RunInstruction& run) {
  return "Run(RunInstruction { command: " + command_text(run.command) +
         ", mounts: [], network: None, security: None })";
}

std::string payload_text(const CopyInstruction& copy) {
  // Doubled braces are fmt's escape for literal braces, and link is a bool, which fmt writes as
  // true or false.
  return fmt::format(
      "Copy(CopyInstruction {{ sources: {}, destination: {}, from: {}, chown: {}, chmod: {}, link: {}, exclude: [] }})",
      list_text(copy.sources), quoted(copy.destination), optional_text(copy.from), optional_text(copy.chown),
      optional_text(copy.chmod), copy.link);
}

std::string payload_text(const AddInstruction& add) {
  // link, checksum and keep_git_dir are written as constants; only the four fields passed in vary.
  return fmt::format(
      "Add(AddInstruction {{ sources: {}, destination: {}, chown: {}, chmod: {}, link: false, checksum: None, "
      "keep_git_dir: false }})",
      list_text(add.sources), quoted(add.destination), optional_text(add.chown), optional_text(add.chmod));
}

std::string payload_text(const EnvInstruction& env) {
  return "Env(EnvInstruction { vars: " + map_text(env.vars) + " })";
}
std::string payload_text(const WorkdirInstruction& w) { return "Workdir(" + quoted(w.path) + ")"; }

std::string payload_text(const ExposeInstruction& expose) {
  return fmt::format("Expose(ExposeInstruction {{ port: {}, protocol: {} }})", expose.port,
                     expose.protocol == ExposeProtocol::Udp ? "Udp" : "Tcp");
}

std::string payload_text(const LabelInstruction& label) { return "Label(" + map_text(label.labels) + ")"; }
std::string payload_text(const UserInstruction& user) { return "User(" + quoted(user.user) + ")"; }
std::string payload_text(const EntrypointInstruction& e) { return "Entrypoint(" + command_text(e.command) + ")"; }
std::string payload_text(const CmdInstruction& cmd) { return "Cmd(" + command_text(cmd.command) + ")"; }
std::string payload_text(const VolumeInstruction& volume) { return "Volume(" + list_text(volume.paths) + ")"; }
std::string payload_text(const ShellInstruction& shell) { return "Shell(" + list_text(shell.words) + ")"; }

std::string payload_text(const ArgInstruction& arg) {
  return "Arg(ArgInstruction { name: " + quoted(arg.name) + ", default: " + optional_text(arg.default_value) + " })";
}

std::string payload_text(const StopsignalInstruction& s) { return "Stopsignal(" + quoted(s.signal) + ")"; }

std::string payload_text(const HealthcheckInstruction& health) {
  // An instruction without a check prints Healthcheck(None); retries has no helper and is
  // formatted here as Some(n) or None.
  if (!health.check) return "Healthcheck(None)";
  const HealthCheck& c = *health.check;
  return fmt::format(
      "Healthcheck(Check {{ command: {}, interval: {}, timeout: {}, start_period: {}, start_interval: None, retries: "
      "{} }})",
      command_text(c.command), duration_text(c.interval), duration_text(c.timeout), duration_text(c.start_period),
      c.retries ? fmt::format("Some({})", *c.retries) : "None");
}

}  // namespace

// std::visit calls the payload_text overload for the instruction's active type, so a payload type
// with no overload above fails to compile.
std::string instruction_text(const Instruction& instruction) {
  return std::visit([](const auto& payload) { return payload_text(payload); }, instruction);
}

}  // namespace orvane::builder
