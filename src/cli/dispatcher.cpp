/*
 * Routes the parsed command to its handler. Status, deploy, join, serve, build and the node group
 * have coroutine handlers and are awaited through explicit get_if checks. The remaining commands
 * run synchronously through a single std::visit. Token and node subcommands each get their own
 * small router. Records are moved into handlers that take them by value and passed by reference to
 * those that take a const reference.
 */
#include "dispatcher.h"

#include <type_traits>

#include "command_error.h"
#include "commands.h"

namespace orvane::cli {
namespace {

// Any alternative other than create or decode goes to cmd_token_info.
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

// The final std::get assumes generate-join-token is the only alternative left; a node subcommand
// without its own branch would throw bad_variant_access there.
boost::asio::awaitable<void> run_node(NodeCommands command, boost::asio::thread_pool::executor_type blocking) {
  if (auto* init = std::get_if<NodeInit>(&command)) {
    co_await cmd_node_init(std::move(*init), blocking);
  } else if (auto* join = std::get_if<NodeJoin>(&command)) {
    co_await cmd_node_join(std::move(*join), blocking);
  } else if (auto* list = std::get_if<NodeList>(&command)) {
    co_await cmd_node_list(std::move(*list), blocking);
  } else if (auto* status = std::get_if<NodeStatus>(&command)) {
    co_await cmd_node_status(std::move(*status), blocking);
  } else if (auto* remove = std::get_if<NodeRemove>(&command)) {
    co_await cmd_node_remove(std::move(*remove), blocking);
  } else if (auto* set_mode = std::get_if<NodeSetMode>(&command)) {
    co_await cmd_node_set_mode(std::move(*set_mode), blocking);
  } else if (auto* label = std::get_if<NodeLabel>(&command)) {
    co_await cmd_node_label(std::move(*label), blocking);
  } else {
    cmd_node_generate_join_token(std::get<NodeGenerateJoinToken>(command));
  }
}

}  // namespace

// Each awaited branch returns at once, so the visit below gets only the synchronous commands; the
// awaited types appear there only as a no-op branch.
boost::asio::awaitable<void> run(Cli cli, boost::asio::thread_pool::executor_type blocking) {
  if (std::holds_alternative<Status>(cli.command)) {
    co_await cmd_status(cli.runtime, cli.state_dir, blocking);
    co_return;
  }
  if (Deploy* deploy = std::get_if<Deploy>(&cli.command)) {
    co_await cmd_deploy(std::move(*deploy), cli.runtime, cli.state_dir, blocking);
    co_return;
  }
  if (Join* join = std::get_if<Join>(&cli.command)) {
    co_await cmd_join(std::move(*join), cli.runtime, cli.state_dir, blocking);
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
  if (Node* node = std::get_if<Node>(&cli.command)) {
    co_await run_node(std::move(node->command), blocking);
    co_return;
  }
  std::visit(
      [](const auto& command) {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, Serve> || std::is_same_v<T, Status> || std::is_same_v<T, Deploy> ||
                      std::is_same_v<T, Join> || std::is_same_v<T, Build> || std::is_same_v<T, Node>) {
          // Awaited above.
        } else if constexpr (std::is_same_v<T, Logs>) {
          cmd_logs(command);
        } else if constexpr (std::is_same_v<T, Stop>) {
          cmd_stop(command);
        } else if constexpr (std::is_same_v<T, Runtimes>) {
          cmd_runtimes();
        } else if constexpr (std::is_same_v<T, Validate>) {
          cmd_validate(command);
        } else if constexpr (std::is_same_v<T, Token>) {
          cmd_token(command.command);
        } else if constexpr (std::is_same_v<T, Spec>) {
          // Only the SpecDump alternative of Spec is read; std::get throws bad_variant_access for
          // any other.
          cmd_spec_dump(std::get<SpecDump>(command.command));
        }
      },
      cli.command);
}

}  // namespace orvane::cli
