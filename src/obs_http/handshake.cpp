/*
 * Derives the server's answer to a WebSocket key and looks up request headers by name. Both work
 * on what the caller passes in and return their own strings, so results outlive the request
 * buffer.
 */
#include "obs_http/handshake.hpp"

#include <array>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "support/white_space.hpp"

namespace dorvane_lib::overlay_server {

namespace {

constexpr std::string_view websocket_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Leaves bytes outside A-Z alone and ignores the locale, unlike std::tolower.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string websocket_accept_key(std::string_view key) {
  std::string input(support::trim_white_space(key));
  input.append(websocket_guid);
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  // Base64 turns each started group of 3 bytes into 4 characters: 20 digest bytes make 7 groups,
  // so 28 characters, plus one byte for the NUL that EVP_EncodeBlock appends. The returned length
  // leaves that NUL out.
  std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), digest.data(), SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
}

std::optional<std::string> header_value(std::span<const obs_http::HttpHeader> headers, std::string_view name) {
  for (const obs_http::HttpHeader& header : headers) {
    if (equals_ignoring_ascii_case(header.name, name)) return header.value;
  }
  return std::nullopt;
}

}  // namespace dorvane_lib::overlay_server
