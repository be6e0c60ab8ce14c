#include "orvane/builder/image_builder.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <memory>

#include "ascii_text.h"
#include "build_plan.h"
#include "orvane/builder/build_error.h"
#include "orvane/builder/buildah_install.h"
#include "orvane/core/debug_text.h"
#include "orvane/core/utf8.h"
#include "orvane/observability/log.h"

namespace orvane::builder {
namespace {

namespace obs = orvane::observability;

constexpr std::string_view kLogTarget = "builder::builder";

std::string shown(const std::filesystem::path& path) { return core::lossy_utf8(path.string()); }

std::string epoch_seconds_text() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count()));
}

std::string resolve_base_image(const ImageRef& base, const std::map<std::string, std::string>& stage_images) {
  if (const auto* stage = std::get_if<StageImage>(&base)) {
    const auto it = stage_images.find(stage->name);
    if (it == stage_images.end()) throw BuildError(BuildError::Kind::StageNotFound, stage->name);
    return it->second;
  }
  if (std::holds_alternative<ScratchImage>(base)) return "scratch";
  const auto& image = std::get<RegistryImage>(base);
  if (!image.tag && !image.digest) return image.image + ":latest";
  return image_ref_text(base);
}

std::string run_command_text(const RunInstruction& run) {
  if (const auto* shell = std::get_if<ShellForm>(&run.command)) return shell->text;
  std::string words;
  for (const std::string& word : std::get<ExecForm>(run.command).words) {
    words += (words.empty() ? "" : ", ") + core::quoted(word);
  }
  return "[" + words + "]";
}

bool is_alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Whether a lower-cased stage name may stand in an image name: its separators ('.', '_', "__"
// or dashes) stand between letters and digits.
bool valid_in_image_name(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    if (is_alphanumeric(name[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && !is_alphanumeric(name[end])) ++end;
    const std::string_view separator = name.substr(i, end - i);
    if (i == 0 || end == name.size() ||
        !(separator == "." || separator == "_" || separator == "__" ||
          separator.find_first_not_of('-') == std::string_view::npos)) {
      return false;
    }
    i = end;
  }
  return !name.empty();
}

// Image names are lower case, so "AS Builder" commits to orvane-build-stage-builder; a name that
// cannot stand in one (a trailing dash, say) gives way to the stage's index.
std::string stage_image_name(const PlannedStage& stage) {
  const std::string name = stage.name ? ascii_lower(*stage.name) : std::string();
  return "orvane-build-stage-" + (valid_in_image_name(name) ? name : std::to_string(stage.index));
}

// One build in progress: what the stages share, and what is left to remove.
struct BuildRun {
  BuildRun(BuildahExecutor e, std::optional<EventSender> sender, obs::Span build_span)
      : executor(std::move(e)), events(std::move(sender)), span(std::move(build_span)) {}

  BuildahExecutor executor;
  std::optional<EventSender> events;
  obs::Span span;
  // Stage name and index to what FROM and COPY --from use: a stage image's id, or the stage's
  // working container when no later stage is built FROM it (COPY --from reads a container as
  // well as an image, and that saves a commit and its removal).
  std::map<std::string, std::string> stage_images;
  std::map<std::string, std::string> stage_roots;
  std::vector<std::string> images;      // ids of stage images not yet removed
  std::vector<std::string> containers;  // working containers not yet removed
  std::uint64_t instruction_count = 0;

  void send(BuildEvent event) const {
    if (events) events->send(std::move(event));
  }
};

// "Run and ignore": a removal that fails is no build failure (the executor logs it).
boost::asio::awaitable<void> run_ignoring(std::shared_ptr<BuildRun> run, BuildahCommand command) {
  try {
    co_await execute(run->executor, std::move(command), run->span);
  } catch (const BuildError&) {
  }
}

// Every working container and stage image still there, one command each.
boost::asio::awaitable<void> remove_leftovers(std::shared_ptr<BuildRun> run) {
  if (!run->containers.empty()) {
    BuildahCommand rm("rm");
    rm.args.insert(rm.args.end(), run->containers.begin(), run->containers.end());
    run->containers.clear();
    co_await run_ignoring(run, std::move(rm));
  }
  if (!run->images.empty()) {
    BuildahCommand rmi("rmi");
    rmi.args.insert(rmi.args.end(), run->images.begin(), run->images.end());
    run->images.clear();
    co_await run_ignoring(run, std::move(rmi));
  }
}

// No format and no squashing: this system never asks for either.
boost::asio::awaitable<std::string> commit_container(std::shared_ptr<BuildRun> run, std::string container,
                                                     std::string image) {
  const BuildahCommand commit = BuildahCommand::commit(container, image, std::nullopt, false);
  const CommandOutput out = co_await execute_checked(run->executor, commit, run->span);
  co_return std::string(trim(out.stdout_text));
}

// Runs one instruction command; an unsuccessful exit sends BuildFailed and throws.
boost::asio::awaitable<void> run_step(std::shared_ptr<BuildRun> run, BuildahCommand command,
                                      std::optional<std::string> run_text) {
  const LineCallback send_output = [run](std::string line, bool is_stderr) {
    run->send(Output{std::move(line), is_stderr});
  };
  const CommandOutput out = co_await execute_streaming(run->executor, command, send_output, run->span);
  if (out.success()) co_return;
  run->send(BuildFailed{out.stderr_text});
  if (run_text) throw BuildError::run_failed(*run_text, out.exit_code);
  throw BuildError::buildah_execution(command.to_command_string(), out.exit_code, out.stderr_text);
}

// Settings of consecutive instructions that only configure the image (ENV, LABEL, WORKDIR, ...)
// go to buildah as one "config" command: the image is the same, and one process instead of
// several is most of their cost. buildah applies the options in order.
struct PendingConfig {
  std::vector<std::string> options;
};

boost::asio::awaitable<void> flush_config(std::shared_ptr<BuildRun> run, std::string container,
                                          PendingConfig* pending) {
  if (pending->options.empty()) co_return;
  BuildahCommand config("config");
  config.args.insert(config.args.end(), pending->options.begin(), pending->options.end());
  config.args.push_back(container);
  pending->options.clear();
  co_await run_step(run, std::move(config), std::nullopt);
}

boost::asio::awaitable<void> run_instruction(std::shared_ptr<BuildRun> run, std::string container,
                                             PlannedInstruction planned, PendingConfig* pending) {
  if (auto* copy = std::get_if<CopyInstruction>(&planned.resolved); copy && copy->from) {
    if (const auto it = run->stage_roots.find(*copy->from); it != run->stage_roots.end()) copy->from = it->second;
  }
  std::optional<std::string> run_text;
  if (const auto* step = std::get_if<RunInstruction>(&planned.resolved)) run_text = run_command_text(*step);
  const std::vector<BuildahCommand> commands = instruction_to_commands(container, planned.resolved, planned.options);
  for (const BuildahCommand& command : commands) {
    if (command.args.front() == "config") {
      // The options, without the container at the end.
      pending->options.insert(pending->options.end(), command.args.begin() + 1, command.args.end() - 1);
      continue;
    }
    co_await flush_config(run, container, pending);
    co_await run_step(run, command, run_text);
  }
}

// Returns the stage's working container when it is the last stage; it stays for the final commit.
boost::asio::awaitable<std::optional<std::string>> run_stage(std::shared_ptr<BuildRun> run, PlannedStage stage,
                                                             std::size_t position, bool last) {
  run->send(StageStarted{position, stage.name, image_ref_text(stage.base)});
  const std::string base = resolve_base_image(stage.base, run->stage_images);
  BuildahCommand from("from");
  from.args.push_back(base);
  const CommandOutput created = co_await execute_checked(run->executor, from, run->span);
  const std::string container(trim(created.stdout_text));
  run->containers.push_back(container);
  const std::string display_name = stage.name ? *stage.name : std::to_string(stage.index);
  obs::debug(run->span, kLogTarget,
             fmt::format("Created container {} for stage {} (base: {})", container, display_name, base));

  PendingConfig pending;
  for (std::size_t i = 0; i < stage.instructions.size(); ++i) {
    // The settings before a step that runs something are applied before that step starts, so a
    // failing one is not shown as the step's failure.
    const Instruction& next = stage.instructions[i].resolved;
    if (std::holds_alternative<RunInstruction>(next) || std::holds_alternative<CopyInstruction>(next) ||
        std::holds_alternative<AddInstruction>(next)) {
      co_await flush_config(run, container, &pending);
    }
    run->send(InstructionStarted{position, i, stage.instructions[i].text});
    co_await run_instruction(run, container, std::move(stage.instructions[i]), &pending);
    run->send(InstructionComplete{position, i, false});
    ++run->instruction_count;
  }
  co_await flush_config(run, container, &pending);

  std::string root = container;
  if (stage.base_of_later) {
    // Used by its id from here on: every build on this host with a stage of this name commits
    // to the same name, and a concurrent one may move it to its own image.
    const std::string image = co_await commit_container(run, container, stage_image_name(stage));
    run->images.push_back(image);
    if (stage.name) run->stage_images[*stage.name] = image;
    root = image;
  }
  if (stage.name) run->stage_roots[*stage.name] = root;
  run->stage_roots[std::to_string(stage.index)] = root;
  run->send(StageComplete{position});
  co_return last ? std::optional<std::string>(container) : std::nullopt;
}

struct BuildSettings {
  std::vector<std::string> tags;
  bool push = false;
};

boost::asio::awaitable<BuiltImage> run_build(std::shared_ptr<BuildRun> run, std::vector<PlannedStage> stages,
                                             BuildSettings settings, std::chrono::steady_clock::time_point start) {
  std::optional<std::string> final_container;
  for (std::size_t p = 0; p < stages.size(); ++p) {
    final_container = co_await run_stage(run, std::move(stages[p]), p, p + 1 == stages.size());
  }
  if (!final_container) throw BuildError::invalid_instruction("build", "No stages to build");

  const std::optional<std::string> first_tag =
      settings.tags.empty() ? std::nullopt : std::optional<std::string>(settings.tags.front());
  const std::string name = final_image_name(first_tag);
  const std::string image_id = co_await commit_container(run, *final_container, name);
  obs::info(run->span, kLogTarget, fmt::format("Committed final image: {} ({})", name, image_id));
  // The commit named the image after the first tag already.
  for (std::size_t i = 1; i < settings.tags.size(); ++i) {
    const BuildahCommand tag = BuildahCommand::tag(image_id, settings.tags[i]);
    co_await execute_checked(run->executor, tag, run->span);
  }
  for (const std::string& tag : settings.tags) obs::debug(run->span, kLogTarget, "Applied tag: " + tag);
  co_await remove_leftovers(run);
  if (settings.push) {
    for (const std::string& tag : settings.tags) {
      BuildahCommand push("push");
      push.args.push_back(tag);
      co_await execute_checked(run->executor, push, run->span);
      obs::info(run->span, kLogTarget, "Pushed image: " + tag);
    }
  }

  const auto elapsed = std::chrono::steady_clock::now() - start;
  BuiltImage built{image_id, settings.tags, run->instruction_count,
                   static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())};
  run->send(BuildComplete{image_id});
  obs::info(run->span, kLogTarget,
            fmt::format("Build completed in {}ms: {} with {} tags", built.build_time_ms, image_id, built.tags.size()));
  co_return built;
}

}  // namespace

ImageBuilder::ImageBuilder(std::filesystem::path context, BuildahExecutor executor)
    : context_(std::move(context)), executor_(std::move(executor)) {}

boost::asio::awaitable<ImageBuilder> ImageBuilder::create(std::filesystem::path context) {
  const obs::Span span(obs::LogLevel::Info, kLogTarget, "new", {{"context", shown(context)}});
  struct stat st {};
  if (::stat(context.c_str(), &st) != 0) {
    try {
      throw std::runtime_error("Build context directory not found");
    } catch (...) {
      throw_over_current(BuildError::context_read(context, "Build context directory not found"));
    }
  }
  std::filesystem::path buildah;
  try {
    buildah = co_await find_buildah(BuildahInstaller::from_environment());
  } catch (const BuildahInstallError& e) {
    throw BuildError(BuildError::Kind::BuildahNotFound, e.what());
  }
  obs::debug(span, kLogTarget, "Created ImageBuilder for context: " + shown(context));
  co_return ImageBuilder(std::move(context), BuildahExecutor{std::move(buildah), {}});
}

ImageBuilder& ImageBuilder::with_events(EventSender sender) {
  event_sender_ = std::move(sender);
  return *this;
}
ImageBuilder& ImageBuilder::dockerfile(std::filesystem::path path) {
  dockerfile_ = std::move(path);
  return *this;
}
ImageBuilder& ImageBuilder::runtime(RuntimeTemplate runtime) {
  runtime_ = runtime;
  return *this;
}
ImageBuilder& ImageBuilder::tag(std::string tag) {
  tags_.push_back(std::move(tag));
  return *this;
}
ImageBuilder& ImageBuilder::build_args(const BuildArgs& args) {
  for (const auto& [name, value] : args) build_args_[name] = value;
  return *this;
}
ImageBuilder& ImageBuilder::target(std::string target) {
  target_ = std::move(target);
  return *this;
}
ImageBuilder& ImageBuilder::push() {
  push_ = true;
  return *this;
}

boost::asio::awaitable<BuiltImage> ImageBuilder::build(ImageBuilder builder) {
  const auto start = std::chrono::steady_clock::now();
  auto run = std::make_shared<BuildRun>(
      builder.executor_, std::move(builder.event_sender_),
      obs::Span(obs::LogLevel::Info, kLogTarget, "build", {{"context", core::quoted(shown(builder.context_))}}));
  obs::info(run->span, kLogTarget, "Starting build in context: " + shown(builder.context_));

  std::string text;
  if (builder.runtime_) {
    const RuntimeTemplateInfo& info = template_info(*builder.runtime_);
    obs::debug(run->span, kLogTarget, fmt::format("Using runtime template: {}", info.name));
    text = std::string(info.dockerfile);
  } else {
    const std::filesystem::path path = builder.dockerfile_ ? *builder.dockerfile_ : builder.context_ / "Dockerfile";
    obs::debug(run->span, kLogTarget, "Reading Dockerfile: " + shown(path));
    text = read_build_file(path);
  }
  const Dockerfile dockerfile = parse_dockerfile(text);
  obs::debug(run->span, kLogTarget, fmt::format("Parsed Dockerfile with {} stages", dockerfile.stages.size()));
  const std::vector<Stage> selected = stages_to_build(dockerfile.stages, builder.target_);
  obs::debug(run->span, kLogTarget, fmt::format("Building {} stages", selected.size()));
  std::vector<PlannedStage> stages = plan_stages(dockerfile, selected, builder.build_args_, builder.context_);

  // No temporaries in the awaited call: g++ 12 destroys them twice when it throws.
  BuildSettings settings{builder.tags_, builder.push_};
  std::optional<BuiltImage> built;
  std::exception_ptr failure;
  try {
    built = co_await run_build(run, std::move(stages), std::move(settings), start);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return std::move(*built);
  // A cancelled build still removes what it made; the removals run to their end.
  co_await boost::asio::this_coro::reset_cancellation_state();
  co_await remove_leftovers(run);
  std::rethrow_exception(failure);
}

std::vector<Stage> stages_to_build(std::vector<Stage> stages, const std::optional<std::string>& target) {
  if (!target) return stages;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    if (stage_matches(stages[i], *target)) {
      stages.resize(i + 1);
      return stages;
    }
  }
  throw BuildError(BuildError::Kind::StageNotFound, *target);
}

bool stage_matches(const Stage& stage, std::string_view target) {
  if (stage.name && *stage.name == target) return true;
  if (!target.empty() && target.front() == '+') target.remove_prefix(1);
  if (target.empty() || target.front() < '0' || target.front() > '9') return false;
  std::size_t index = 0;
  const auto [end, ec] = std::from_chars(target.data(), target.data() + target.size(), index);
  return ec == std::errc() && end == target.data() + target.size() && index == stage.index;
}

std::string final_image_name(const std::optional<std::string>& first_tag) {
  return first_tag ? *first_tag : "orvane-build:" + epoch_seconds_text();
}

}  // namespace orvane::builder
