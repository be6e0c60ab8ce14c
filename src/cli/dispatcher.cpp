#include "dispatcher.h"

#include <type_traits>

#include "command_error.h"
#include "commands.h"

namespace orvane::cli {
namespace {

// Parsed fully, but their work belongs to components not yet in this build.
[[noreturn]] void unavailable(const std::string& command) {
  throw CommandError(CommandError::Kind::Unavailable, command);
}

std::string node_word(const NodeCommands& command) {
  static constexpr const char* kWords[] = {"init",   "join",     "list",  "status",
                                           "remove", "set-mode", "label", "generate-join-token"};
  return std::string("node ") + kWords[command.index()];
}

void cmd_token(const TokenCommands& command) {
  std::visit(
      [](const auto& args) {
        using T = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<T, TokenCreate>) {
          cmd_token_create(args);
        } else if constexpr (std::is_same_v<T, TokenDecode>) {
          cmd_token_decode(args);
        } else {
          cmd_token_info();
        }
      },
      command);
}

}  // namespace

boost::asio::awaitable<void> run(Cli cli, boost::asio::thread_pool::executor_type blocking) {
  if (std::holds_alternative<Status>(cli.command)) {
    co_await cmd_status(cli.runtime, cli.state_dir, blocking);
    co_return;
  }
  if (Deploy* deploy = std::get_if<Deploy>(&cli.command)) {
    co_await cmd_deploy(std::move(*deploy), cli.runtime, cli.state_dir, blocking);
    co_return;
  }
  if (Serve* serve = std::get_if<Serve>(&cli.command)) {
    co_await cmd_serve(std::move(*serve));
    co_return;
  }
  if (Build* build = std::get_if<Build>(&cli.command)) {
    co_await cmd_build(std::move(*build), blocking);
    co_return;
  }
  std::visit(
      [](const auto& command) {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, Serve> || std::is_same_v<T, Status> || std::is_same_v<T, Deploy> ||
                      std::is_same_v<T, Build>) {
          // Awaited above.
        } else if constexpr (std::is_same_v<T, Logs>) {
          cmd_logs(command);
        } else if constexpr (std::is_same_v<T, Stop>) {
          cmd_stop(command);
        } else if constexpr (std::is_same_v<T, Runtimes>) {
          cmd_runtimes();
        } else if constexpr (std::is_same_v<T, Join>) {
          unavailable("join");
        } else if constexpr (std::is_same_v<T, Validate>) {
          cmd_validate(command);
        } else if constexpr (std::is_same_v<T, Token>) {
          cmd_token(command.command);
        } else if constexpr (std::is_same_v<T, Spec>) {
          cmd_spec_dump(std::get<SpecDump>(command.command));
        } else if constexpr (std::is_same_v<T, Node>) {
          unavailable(node_word(command.command));
        }
      },
      cli.command);
}

}  // namespace orvane::cli
