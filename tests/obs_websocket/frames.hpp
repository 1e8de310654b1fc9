#pragma once
// Client frames as a test or fuzzer crafts them: masked (or not), any header bits, any length
// form.

#include <cstdint>
#include <string>
#include <string_view>

namespace dorvane_lib::test {

enum class LengthForm { shortest, bits16, bits64 };

struct ClientFrame {
  std::uint8_t first_byte;  // FIN, RSV and opcode as sent
  std::string payload;
  bool masked = true;
  LengthForm form = LengthForm::shortest;
  std::uint32_t key = 0x37FA213D;
};

inline std::string encode(const ClientFrame& frame) {
  std::string out(1, static_cast<char>(frame.first_byte));
  const std::uint8_t mask = frame.masked ? 0x80 : 0x00;
  const std::uint64_t size = frame.payload.size();
  LengthForm form = frame.form;
  if (form == LengthForm::shortest)
    form = size < 126 ? LengthForm::shortest : size <= 0xFFFF ? LengthForm::bits16 : LengthForm::bits64;
  if (form == LengthForm::shortest) {
    out.push_back(static_cast<char>(mask | size));
  } else if (form == LengthForm::bits16) {
    out.push_back(static_cast<char>(mask | 126));
    out.push_back(static_cast<char>(size >> 8));
    out.push_back(static_cast<char>(size));
  } else {
    out.push_back(static_cast<char>(mask | 127));
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>(size >> (8 * i)));
  }
  if (!frame.masked) return out + frame.payload;
  const char key[4] = {static_cast<char>(frame.key >> 24), static_cast<char>(frame.key >> 16),
                       static_cast<char>(frame.key >> 8), static_cast<char>(frame.key)};
  out.append(key, 4);
  for (std::size_t i = 0; i < frame.payload.size(); ++i)
    out.push_back(static_cast<char>(frame.payload[i] ^ key[i % 4]));
  return out;
}

inline constexpr std::uint8_t fin = 0x80;

inline std::string text(std::string_view payload, bool final_fragment = true) {
  return encode({static_cast<std::uint8_t>((final_fragment ? fin : 0) | 1), std::string(payload)});
}
inline std::string continuation(std::string_view payload, bool final_fragment = true) {
  return encode({static_cast<std::uint8_t>((final_fragment ? fin : 0) | 0), std::string(payload)});
}
inline std::string ping(std::string_view payload) { return encode({fin | 9, std::string(payload)}); }
inline std::string close_frame(std::string_view payload) { return encode({fin | 8, std::string(payload)}); }

// A close payload: the code as two big-endian bytes, then the reason.
inline std::string close_payload(std::uint16_t code, std::string_view reason = {}) {
  std::string out{static_cast<char>(code >> 8), static_cast<char>(code)};
  return out.append(reason);
}

// A server frame as it must appear on the wire: FIN, opcode, unmasked, shortest length.
inline std::string server_frame(std::uint8_t opcode, std::string_view payload) {
  std::string out = encode({static_cast<std::uint8_t>(fin | opcode), std::string(payload), false});
  return out;
}

}  // namespace dorvane_lib::test
