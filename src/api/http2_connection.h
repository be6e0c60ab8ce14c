#pragma once
// HTTP/2 over cleartext TCP with prior knowledge on one connection: many requests at once, each
// on its own stream, through the same router and layers as HTTP/1.1 and with the same limits.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "connection.h"
#include "orvane/api/server.h"

namespace orvane::api {

class RequestPipeline;

// What an HTTP/2 client sends first; an HTTP/1.1 request never starts like this.
inline constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// `received`: the bytes already read, which start with the preface. Runs on the connection's
// strand; closes the connection before it returns. A drain sends GOAWAY, lets the streams in
// progress finish and then closes.
boost::asio::awaitable<void> serve_http2(std::shared_ptr<Connection> connection,
                                         std::shared_ptr<const RequestPipeline> pipeline,
                                         std::shared_ptr<ConnectionRegistry> registry, ConnectionLimits limits,
                                         std::string received);

}  // namespace orvane::api
