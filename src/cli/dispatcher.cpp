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

std::string node_words(const NodeCommands& command) {
  return std::string(Node::kWord) + " " +
         std::string(std::visit([](const auto& args) { return std::decay_t<decltype(args)>::kWord; }, command));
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
  std::visit(
      [](const auto& command) {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, Serve> || std::is_same_v<T, Status> || std::is_same_v<T, Deploy>) {
          // Awaited above.
        } else if constexpr (std::is_same_v<T, Logs>) {
          cmd_logs(command);
        } else if constexpr (std::is_same_v<T, Stop>) {
          cmd_stop(command);
        } else if constexpr (std::is_same_v<T, Runtimes>) {
          cmd_runtimes();
        } else if constexpr (std::is_same_v<T, Join>) {
          unavailable(std::string(Join::kWord));
        } else if constexpr (std::is_same_v<T, Validate>) {
          cmd_validate(command);
        } else if constexpr (std::is_same_v<T, Build>) {
          unavailable(std::string(Build::kWord));
        } else if constexpr (std::is_same_v<T, Token>) {
          cmd_token(command.command);
        } else if constexpr (std::is_same_v<T, Spec>) {
          cmd_spec_dump(std::get<SpecDump>(command.command));
        } else if constexpr (std::is_same_v<T, Node>) {
          unavailable(node_words(command.command));
        }
      },
      cli.command);
}

}  // namespace orvane::cli
