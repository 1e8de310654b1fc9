#pragma once
// Two ends of one real TCP connection over 127.0.0.1 on a free port, for transport tests.

#include <string>

#include "obs_http/tcp_stream.hpp"

namespace dorvane_lib::test {

struct LoopbackPair {
  obs_http::TcpStream server;
  obs_http::TcpStream client;
};

LoopbackPair connect_loopback();

// Reads until the peer closes (or 5 s pass without a byte, which fails the calling test).
std::string read_until_closed(obs_http::TcpStream& stream);

}  // namespace dorvane_lib::test
