#pragma once
// HTTP/1.1 on one connection: requests one after another (keep-alive, pipelining) until the
// peer closes, a reply closes, the idle limit passes or a drain finds the connection idle.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "connection.h"
#include "orvane/api/server.h"

namespace orvane::api {

class RequestPipeline;

// `received`: the bytes already read from the connection, the start of the first request.
// Runs on the connection's strand; closes the connection before it returns.
boost::asio::awaitable<void> serve_http1(std::shared_ptr<Connection> connection,
                                         std::shared_ptr<const RequestPipeline> pipeline,
                                         std::shared_ptr<ConnectionRegistry> registry, ConnectionLimits limits,
                                         std::string received);

}  // namespace orvane::api
