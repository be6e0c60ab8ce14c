#pragma once
// The build description read from Dockerfile text: stages of typed instructions. Values keep
// the text as written: build arguments and variables are not substituted here and quotes stay
// in ENV, LABEL and ARG values and in COPY and ADD paths (the build resolves them, see
// build_plan). Stateless; the reader may run on any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::builder {

struct RegistryImage {
  std::string image;
  std::optional<std::string> tag;
  std::optional<std::string> digest;
};
// An earlier stage by name. The reader never makes one: a FROM naming a stage reads as a
// registry image, which the build matches against the stage names.
struct StageImage {
  std::string name;
};
struct ScratchImage {};
using ImageRef = std::variant<RegistryImage, StageImage, ScratchImage>;

struct ShellForm {
  std::string text;  // a command line for the shell
};
struct ExecForm {
  std::vector<std::string> words;  // the argument vector
};
using ShellOrExec = std::variant<ShellForm, ExecForm>;

// Name to value in the order first written; a name written again replaces the value in place.
using TextPairs = std::vector<std::pair<std::string, std::string>>;

struct RunInstruction {
  ShellOrExec command;
};
struct CopyInstruction {
  std::vector<std::string> sources;
  std::string destination;
  std::optional<std::string> from;
  std::optional<std::string> chown;
  std::optional<std::string> chmod;
  bool link = false;
};
struct AddInstruction {
  std::vector<std::string> sources;
  std::string destination;
  std::optional<std::string> chown;
  std::optional<std::string> chmod;
};
struct EnvInstruction {
  TextPairs vars;
};
struct WorkdirInstruction {
  std::string path;
};
enum class ExposeProtocol { Tcp, Udp };
struct ExposeInstruction {
  std::uint16_t port = 0;
  ExposeProtocol protocol = ExposeProtocol::Tcp;
};
struct LabelInstruction {
  TextPairs labels;
};
struct UserInstruction {
  std::string user;
};
struct EntrypointInstruction {
  ShellOrExec command;
};
struct CmdInstruction {
  ShellOrExec command;
};
struct VolumeInstruction {
  std::vector<std::string> paths;
};
struct ShellInstruction {
  std::vector<std::string> words;
};
struct ArgInstruction {
  std::string name;
  std::optional<std::string> default_value;
};
struct StopsignalInstruction {
  std::string signal;
};
struct HealthCheck {
  ShellOrExec command;
  std::optional<std::chrono::nanoseconds> interval;
  std::optional<std::chrono::nanoseconds> timeout;
  std::optional<std::chrono::nanoseconds> start_period;
  std::optional<std::uint32_t> retries;
};
// No check: the image's health check is switched off (HEALTHCHECK NONE).
struct HealthcheckInstruction {
  std::optional<HealthCheck> check;
};

using Instruction =
    std::variant<RunInstruction, CopyInstruction, AddInstruction, EnvInstruction, WorkdirInstruction, ExposeInstruction,
                 LabelInstruction, UserInstruction, EntrypointInstruction, CmdInstruction, VolumeInstruction,
                 ShellInstruction, ArgInstruction, StopsignalInstruction, HealthcheckInstruction>;

struct Stage {
  std::size_t index = 0;            // 0 for the first FROM
  std::optional<std::string> name;  // after AS, case kept
  ImageRef base_image;
  std::optional<std::string> platform;
  std::vector<Instruction> instructions;
};

struct Dockerfile {
  std::vector<Stage> stages;
  std::vector<ArgInstruction> global_args;  // the ARGs before the first FROM
  char escape = '\\';                       // from the escape directive
};

// Throws BuildError: DockerfileParse (with the line of the fault) for text the grammar refuses,
// InvalidInstruction for a COPY or ADD without source, an unreadable EXPOSE port, a SHELL that
// is not a JSON array, a HEALTHCHECK without a command or with an unreadable option. Logs a
// WARN for ONBUILD and for unknown instructions, which are dropped.
Dockerfile parse_dockerfile(std::string_view text);

// The image of a FROM line: "scratch" in any case, image@digest, image:tag (a colon followed by
// a path belongs to a registry host and port), or the bare image. Trimmed; no tag is added.
ImageRef parse_image_ref(std::string_view text);

// The display form of an instruction, as the progress events carry it: the kind with its payload
// in parentheses, records with their fields by name, texts quoted with escapes, Some(..)/None.
std::string instruction_text(const Instruction& instruction);

}  // namespace orvane::builder
