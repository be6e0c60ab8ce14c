#pragma once
// The command handlers the dispatcher calls, one file each. Their output for people goes to
// standard output; failures are thrown (see command_error.h).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "command_line.h"

namespace orvane::cli {

// Never fails: an unusable production runtime is reported on standard output.
boost::asio::awaitable<void> cmd_status(RuntimeKind runtime, std::filesystem::path state_dir,
                                        boost::asio::thread_pool::executor_type blocking);
void cmd_logs(const Logs& args);
void cmd_stop(const Stop& args);
void cmd_runtimes();
// Deploys every service on the chosen runtime; with adaptive services, keeps scaling them
// until Ctrl+C. Fails when any service failed, after the summary. `blocking` is the pool
// that init actions block on.
boost::asio::awaitable<void> cmd_deploy(Deploy args, RuntimeKind runtime, std::filesystem::path state_dir,
                                        boost::asio::thread_pool::executor_type blocking);
// Runs services of a deployment served elsewhere, named by a deployment join token, with the
// deployment's overlay interface, until Ctrl+C; then removes the overlay and returns. The
// services' containers stay.
boost::asio::awaitable<void> cmd_join(Join args, RuntimeKind runtime, std::filesystem::path state_dir,
                                      boost::asio::thread_pool::executor_type blocking);
// Prints the verdict, then fails with the parse error when there is one.
void cmd_validate(const Validate& args);
void cmd_spec_dump(const SpecDump& args);
// Returns when the server has drained after SIGINT or SIGTERM; fails when the address is bad
// or cannot be bound.
boost::asio::awaitable<void> cmd_serve(Serve args);
// Builds the image through buildah, showing progress full-screen when standard output is a
// terminal (plain lines with --no-tui or otherwise), then prints its id, tags and build time.
// Fails with "Build failed" over the build's error, and with "Build interrupted" after SIGINT or
// SIGTERM, once the build has removed what it made.
boost::asio::awaitable<void> cmd_build(Build args, boost::asio::thread_pool::executor_type blocking);
void cmd_token_create(const TokenCreate& args);
void cmd_token_decode(const TokenDecode& args);
void cmd_token_info();

// The node commands. `blocking` runs their file work and HTTP requests.
// Makes this host the leader of a new one-member cluster and prints its join token.
boost::asio::awaitable<void> cmd_node_init(NodeInit args, boost::asio::thread_pool::executor_type blocking);
// Joins the cluster named in a cluster join token and saves the identity it gives this host.
boost::asio::awaitable<void> cmd_node_join(NodeJoin args, boost::asio::thread_pool::executor_type blocking);
// Client commands of the cluster API that the saved node configuration names.
boost::asio::awaitable<void> cmd_node_list(NodeList args, boost::asio::thread_pool::executor_type blocking);
boost::asio::awaitable<void> cmd_node_status(NodeStatus args, boost::asio::thread_pool::executor_type blocking);
boost::asio::awaitable<void> cmd_node_remove(NodeRemove args, boost::asio::thread_pool::executor_type blocking);
boost::asio::awaitable<void> cmd_node_set_mode(NodeSetMode args, boost::asio::thread_pool::executor_type blocking);
boost::asio::awaitable<void> cmd_node_label(NodeLabel args, boost::asio::thread_pool::executor_type blocking);
// Prints a deployment join token for `orvane join`; contacts nothing.
void cmd_node_generate_join_token(const NodeGenerateJoinToken& args);

// Every structured event of the command handlers carries this target.
inline constexpr std::string_view kLogTarget = "orvane";

}  // namespace orvane::cli
