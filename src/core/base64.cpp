/*
 * Base64 encoding and strict decoding over the URL-safe and standard alphabets, with padding
 * optional. Decoding rejects bad lengths, unknown symbols, misplaced '=' and nonzero leftover
 * bits. Reverse lookup tables are built at compile time from the alphabets, and each public
 * function picks an alphabet and a padding mode.
 */
#include "orvane/core/base64.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

namespace orvane::core {
namespace {

constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value, or to -1 for bytes outside the alphabet, '=' included.
constexpr std::array<std::int8_t, 256> reverse(std::string_view alphabet) {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kUrlValues = reverse(kUrlAlphabet);
constexpr auto kStandardValues = reverse(kStandardAlphabet);

std::string decode(std::string_view text, const std::array<std::int8_t, 256>& values, bool padded) {
  std::size_t data_length = text.size();
  // At most two trailing '=' are stripped. A third one, or any '=' earlier in the text, stays in
  // the data and is rejected in the loop as invalid padding.
  if (padded) {
    if (text.size() % 4 != 0) throw std::invalid_argument("invalid length");
    while (data_length > 0 && text.size() - data_length < 2 && text[data_length - 1] == '=') --data_length;
  }
  // A single leftover symbol holds only 6 bits, less than a byte. Lengths of 2 or 3 modulo 4 end
  // in 1 or 2 final bytes.
  if (data_length % 4 == 1) throw std::invalid_argument("invalid length");

  std::string out;
  out.reserve(data_length * 3 / 4);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_length; ++i) {
    const std::int8_t value = values[static_cast<unsigned char>(text[i])];
    if (value < 0) {
      if (text[i] == '=') throw std::invalid_argument(fmt::format("invalid padding at offset {}", i));
      throw std::invalid_argument(fmt::format("invalid symbol 0x{:02x} at offset {}", static_cast<unsigned char>(text[i]), i));
    }
    // Old bits may shift off the top of the accumulator; only the at most 14 pending low bits are
    // ever read.
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
    }
  }
  // Leftover bits of the last symbol must be zero, so every text has one canonical form.
  if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) {
    throw std::invalid_argument(fmt::format("invalid last symbol at offset {}", data_length - 1));
  }
  return out;
}

}  // namespace

namespace {

std::string encode(std::string_view bytes, std::string_view alphabet, bool padded) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    accumulator = (accumulator << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(accumulator >> bits) & 0x3F]);
    }
  }
  // The last 2 or 4 bits are shifted up and zero-filled. For 'M' (8 bits), the top 6 give 'T' and
  // the last 2, shifted by 4, give 'Q', so the result is "TQ", or "TQ==" when padded.
  if (bits > 0) out.push_back(alphabet[(accumulator << (6 - bits)) & 0x3F]);
  if (padded) out.append((4 - out.size() % 4) % 4, '=');
  return out;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrlAlphabet, false); }
std::string base64_encode(std::string_view bytes) { return encode(bytes, kStandardAlphabet, true); }
std::string base64url_decode(std::string_view text) { return decode(text, kUrlValues, false); }
std::string base64url_decode_padded(std::string_view text) { return decode(text, kUrlValues, true); }
std::string base64_decode_padded(std::string_view text) { return decode(text, kStandardValues, true); }

}  // namespace orvane::core
