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
// Prints the verdict, then fails with the parse error when there is one.
void cmd_validate(const Validate& args);
void cmd_spec_dump(const SpecDump& args);
// Returns when the server has drained after SIGINT or SIGTERM; fails when the address is bad
// or cannot be bound.
boost::asio::awaitable<void> cmd_serve(Serve args);
// Builds the image through buildah, showing progress full-screen when standard output is a
// terminal (plain lines with --no-tui or otherwise), then prints its id, tags and build time. Fails with "Build failed" over the build's error.
boost::asio::awaitable<void> cmd_build(Build args, boost::asio::thread_pool::executor_type blocking);
void cmd_token_create(const TokenCreate& args);
void cmd_token_decode(const TokenDecode& args);
void cmd_token_info();

// Every structured event of the command handlers carries this target.
inline constexpr std::string_view kLogTarget = "orvane";

}  // namespace orvane::cli
