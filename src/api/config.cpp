/*
 * Parses a listen address of the form host:port into a TCP endpoint, refusing every bad input with
 * the same std::invalid_argument text.
 */
#include "orvane/api/config.h"

#include <charconv>
#include <stdexcept>

namespace orvane::api {

boost::asio::ip::tcp::endpoint parse_socket_address(std::string_view text) {
  // Splitting at the last colon lets an IPv6 host keep its own colons: "[::1]:8080" gives the
  // bracketed host "::1" and port 8080. "::1:8080" parses as IPv6 without brackets and is refused
  // below.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) throw std::invalid_argument("invalid socket address syntax");
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);

  std::uint16_t port = 0;
  // A port above 65535, an empty port or one with trailing text fails here.
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size()) {
    throw std::invalid_argument("invalid socket address syntax");
  }
  boost::system::error_code parse_error;
  const auto address = boost::asio::ip::make_address(std::string(host), parse_error);
  // An IPv6 address needs its brackets, an IPv4 address must not have them.
  if (parse_error || address.is_v6() != bracketed) throw std::invalid_argument("invalid socket address syntax");
  return {address, port};
}

}  // namespace orvane::api
