#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <iostream>
#include <memory>
#include <tuple>
#include <variant>

#include "command_error.h"
#include "commands.h"
#include "orvane/builder/build_error.h"
#include "orvane/builder/build_tui.h"
#include "orvane/builder/image_builder.h"
#include "orvane/builder/plain_output.h"
#include "orvane/builder/runtime_templates.h"
#include "orvane/core/blocking.h"
#include "orvane/core/debug_text.h"
#include "orvane/observability/log.h"

namespace orvane::cli {
namespace {

namespace asio = boost::asio;
namespace obs = orvane::observability;
using builder::BuiltImage;
using builder::ImageBuilder;
using builder::RuntimeTemplate;

std::optional<RuntimeTemplate> chosen_template(const Build& args) {
  if (args.runtime_auto) {
    obs::info(kLogTarget, "Auto-detecting runtime from project files");
    return builder::detect_runtime(args.context);
  }
  if (!args.runtime) return std::nullopt;
  if (const std::optional<RuntimeTemplate> found = builder::runtime_template_from_name(*args.runtime)) {
    obs::info(kLogTarget, "Using specified runtime template", {{"runtime", builder::template_info(*found).name}});
    return found;
  }
  std::string names;
  for (const auto& info : builder::runtime_templates()) names += (names.empty() ? "" : ", ") + std::string(info.name);
  throw CommandError(CommandError::Kind::Failed,
                     fmt::format("Unknown runtime: '{}'. Available runtimes: {}", *args.runtime, names));
}

builder::BuildArgs parse_build_args(const std::vector<std::string>& texts) {
  builder::BuildArgs args;
  for (const std::string& text : texts) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) {
      obs::warn(kLogTarget, "Invalid build-arg format, expected KEY=VALUE", {{"arg", text}});
      std::cerr << "Warning: invalid build-arg '" << text << "', expected KEY=VALUE\n" << std::flush;
      continue;
    }
    args[text.substr(0, eq)] = text.substr(eq + 1);
  }
  return args;
}

using BuildResult = std::variant<BuiltImage, std::exception_ptr>;
struct Interrupted {};
using BuildOutcome = std::variant<BuiltImage, std::exception_ptr, Interrupted>;

// buildah runs in process groups of its own, so Ctrl+C at the terminal reaches only this
// process: the build is cancelled, which ends the running buildah and removes what the build
// made. Signals after the first are taken here too and change nothing.
std::shared_ptr<asio::signal_set> interrupt_signals(asio::any_io_executor executor) {
  auto signals = std::make_shared<asio::signal_set>(executor);
  boost::system::error_code ec;
  signals->add(SIGINT, ec);
  if (!ec) signals->add(SIGTERM, ec);
  if (ec) fail_with_os_error(ec.value(), "Failed to install Ctrl+C handler");
  return signals;
}

// Completes at the first signal, or quietly when cancelled because the build ended first.
asio::awaitable<void> interrupted(std::shared_ptr<asio::signal_set> signals) {
  co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
}

// The build's failure is a value, so the display beside it still shows every event.
asio::awaitable<BuildResult> run_build(ImageBuilder builder) {
  std::optional<BuiltImage> built;
  try {
    built = co_await ImageBuilder::build(std::move(builder));
  } catch (...) {
    co_return std::current_exception();
  }
  co_return std::move(*built);
}

// The build, cancelled by the first signal. The build never throws here, since `||` would
// wait on for the other side's success.
asio::awaitable<BuildOutcome> build_task(ImageBuilder builder, std::shared_ptr<asio::signal_set> signals) {
  using namespace asio::experimental::awaitable_operators;
  // Named first: g++ 12 mishandles temporaries inside co_await expressions.
  asio::awaitable<BuildResult> build = run_build(std::move(builder));
  asio::awaitable<void> stop = interrupted(std::move(signals));
  std::variant<BuiltImage, std::exception_ptr, std::monostate> first = co_await (std::move(build) || std::move(stop));
  if (BuiltImage* built = std::get_if<BuiltImage>(&first)) co_return std::move(*built);
  if (std::exception_ptr* failure = std::get_if<std::exception_ptr>(&first)) co_return *failure;
  co_return Interrupted{};
}

// Until the build's last event, or until the channel disconnects.
boost::asio::awaitable<void> show_plain(builder::EventReceiver receiver, bool verbose) {
  const builder::PlainOutput printer(verbose, builder::plain_output_colors(), std::cout, std::cerr);
  while (std::optional<builder::BuildEvent> event = co_await receiver.receive()) {
    printer.handle_event(*event);
    if (std::holds_alternative<builder::BuildComplete>(*event) ||
        std::holds_alternative<builder::BuildFailed>(*event)) {
      break;
    }
  }
}

// The full-screen view on the blocking pool, until the user quits it. A terminal failure is only
// logged; any other failure is handed back.
boost::asio::awaitable<std::exception_ptr> show_full_screen(builder::EventReceiver receiver,
                                                            boost::asio::thread_pool::executor_type blocking) {
  struct View {
    builder::EventReceiver receiver;
    void operator()() { builder::run_build_tui(std::move(receiver)); }
  };
  // Named first: g++ 12 leaves a temporary inside a co_await expression owning what was moved out
  // of it, and the channel was freed while the build still sent to it.
  View view{std::move(receiver)};
  try {
    co_await core::run_blocking(blocking, std::move(view));
  } catch (const builder::BuildError& e) {
    obs::warn(kLogTarget, "TUI error", {{"error", std::string(e.what())}});
  } catch (...) {
    co_return std::current_exception();
  }
  co_return nullptr;
}

}  // namespace

asio::awaitable<void> cmd_build(Build args, asio::thread_pool::executor_type blocking) {
  using namespace asio::experimental::awaitable_operators;
  // A reader that goes away (a pager that quit) makes writes fail instead of ending the
  // process, so the build still finishes and removes what it made. Children get the default back.
  ::signal(SIGPIPE, SIG_IGN);
  std::string tags;
  for (const std::string& tag : args.tags) tags += (tags.empty() ? "" : ", ") + core::quoted(tag);
  obs::info(kLogTarget, "Starting build",
            {{"context", args.context.string()},
             {"tags", "[" + tags + "]"},
             {"runtime", args.runtime ? "Some(" + core::quoted(*args.runtime) + ")" : std::string("None")},
             {"runtime_auto", args.runtime_auto}});

  const std::optional<RuntimeTemplate> runtime = chosen_template(args);
  const builder::BuildArgs build_args = parse_build_args(args.build_args);
  auto [sender, receiver] = builder::event_channel();

  std::optional<ImageBuilder> made;
  try {
    made.emplace(co_await ImageBuilder::create(args.context));
  } catch (...) {
    fail_with_context("Failed to create image builder");
  }
  ImageBuilder& image_builder = *made;
  image_builder.with_events(std::move(sender));
  if (args.file) image_builder.dockerfile(*args.file);
  if (runtime) image_builder.runtime(*runtime);
  for (const std::string& tag : args.tags) image_builder.tag(tag);
  image_builder.build_args(build_args);
  if (args.target) image_builder.target(*args.target);
  // --no-cache needs nothing: there is no layer cache, every instruction runs on every build.
  if (args.push) image_builder.push();

  std::shared_ptr<asio::signal_set> signals = interrupt_signals(co_await asio::this_coro::executor);
  BuildOutcome outcome;
  if (!args.no_tui && ::isatty(STDOUT_FILENO) == 1) {
    // The build runs to its end even when the view has failed, so that it removes what it made.
    std::exception_ptr view_failure;
    asio::awaitable<BuildOutcome> build = build_task(std::move(image_builder), signals);
    asio::awaitable<std::exception_ptr> show = show_full_screen(std::move(receiver), blocking);
    std::tie(outcome, view_failure) = co_await (std::move(build) && std::move(show));
    if (view_failure) {
      try {
        std::rethrow_exception(view_failure);
      } catch (...) {
        fail_with_context("TUI task panicked");
      }
    }
  } else {
    asio::awaitable<BuildOutcome> build = build_task(std::move(image_builder), signals);
    asio::awaitable<void> show = show_plain(std::move(receiver), args.verbose_build);
    outcome = co_await (std::move(build) && std::move(show));
  }

  if (std::holds_alternative<Interrupted>(outcome)) {
    throw CommandError(CommandError::Kind::Failed, "Build interrupted");
  }
  if (std::exception_ptr* failure = std::get_if<std::exception_ptr>(&outcome)) {
    try {
      std::rethrow_exception(*failure);
    } catch (const builder::BuildError&) {
      fail_with_context("Build failed");
    } catch (...) {
      fail_with_context("Build task panicked");
    }
  }
  const BuiltImage& built = std::get<BuiltImage>(outcome);
  std::string result = fmt::format("\nBuilt image: {}\n", built.image_id);
  for (const std::string& tag : built.tags) result += fmt::format("  Tagged: {}\n", tag);
  result += fmt::format("Build time: {}ms\n", built.build_time_ms);
  std::cout << result << std::flush;
}

}  // namespace orvane::cli
