/// \file
/// Whether a float literal underflows in the sense of the C library's
/// conversion, which Nix reads floats with and whose range error it refuses:
/// the exact value lies below the normal range, judged after rounding to the
/// double's precision with no bound on the exponent, and the double differs
/// from it. Decided by comparing exact decimal digits, so independent of the
/// platform's conversion.
#pragma once

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Tesk::Nix::literals {

/// A non-negative number written in decimal: its significant digits, with no
/// leading or trailing zero (none for zero), and the power of ten of the first.
struct ExactDecimal {
  std::string digits;
  int64_t exponent = 0;

  bool operator==(const ExactDecimal&) const = default;
  std::strong_ordering operator<=>(const ExactDecimal& other) const {
    if (digits.empty() || other.digits.empty()) return !digits.empty() <=> !other.digits.empty();
    if (exponent != other.exponent) return exponent <=> other.exponent;
    return digits <=> other.digits;
  }
};

/// The exact value of float text without sign, as the float token has it:
/// digits with at most one dot, then an optional exponent (`1.5`, `.5`, `1.`,
/// `2.5e-3`). An exponent too large to matter saturates.
inline ExactDecimal exact_decimal(std::string_view text) {
  const std::string_view mantissa = text.substr(0, text.find_first_not_of("0123456789."));
  const size_t dot = std::min(mantissa.find('.'), mantissa.size());
  std::string digits(mantissa.substr(0, dot));
  if (dot < mantissa.size()) digits.append(mantissa.substr(dot + 1));
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return {};

  // Far beyond any exponent a double reaches, from any text that fits in memory.
  constexpr int64_t SATURATED = int64_t{1} << 48;
  int64_t exponent = 0;
  std::string_view rest = text.substr(mantissa.size());
  if (!rest.empty() && (rest[0] == 'e' || rest[0] == 'E')) {
    rest.remove_prefix(1);
    const bool negative = !rest.empty() && rest[0] == '-';
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) rest.remove_prefix(1);
    uint64_t magnitude = 0;
    if (std::from_chars(rest.data(), rest.data() + rest.size(), magnitude).ec ==
        std::errc::result_out_of_range)
      magnitude = SATURATED;
    exponent = static_cast<int64_t>(std::min<uint64_t>(magnitude, SATURATED));
    if (negative) exponent = -exponent;
  }

  ExactDecimal out;
  out.digits = digits.substr(first, digits.find_last_not_of('0') + 1 - first);
  out.exponent = static_cast<int64_t>(dot) - 1 - static_cast<int64_t>(first) + exponent;
  return out;
}

/// The exact value of `mantissa` × 2^-`shift`: the digits of `mantissa` ×
/// 5^`shift`, scaled by 10^-`shift`.
inline ExactDecimal exact_decimal(uint64_t mantissa, unsigned shift) {
  constexpr uint32_t BASE = 1'000'000'000;  // nine decimal digits a limb, least significant first
  std::vector<uint32_t> limbs;
  for (; mantissa > 0; mantissa /= BASE) limbs.push_back(static_cast<uint32_t>(mantissa % BASE));
  if (limbs.empty()) return {};
  // Up to 13 fives at a time: a limb times 5^13, plus a carry, fits in 64 bits.
  for (unsigned left = shift; left > 0;) {
    const unsigned step = std::min(left, 13U);
    left -= step;
    uint64_t factor = 1;
    for (unsigned k = 0; k < step; ++k) factor *= 5;
    uint64_t carry = 0;
    for (uint32_t& limb : limbs) {
      const uint64_t product = limb * factor + carry;
      limb = static_cast<uint32_t>(product % BASE);
      carry = product / BASE;
    }
    for (; carry > 0; carry /= BASE) limbs.push_back(static_cast<uint32_t>(carry % BASE));
  }
  ExactDecimal out;
  out.digits = std::to_string(limbs.back());
  for (auto limb = limbs.rbegin() + 1; limb != limbs.rend(); ++limb) {
    const std::string nine = std::to_string(*limb);
    out.digits.append(9 - nine.size(), '0').append(nine);
  }
  out.exponent = static_cast<int64_t>(out.digits.size()) - 1 - shift;
  out.digits.erase(out.digits.find_last_not_of('0') + 1);
  return out;
}

/// Whether reading `text` (float text without sign, as for `exact_decimal`)
/// underflows, given `value`, its correctly rounded double. Tiny means below
/// DBL_MIN after rounding to 53 bits with an unbounded exponent: below
/// DBL_MIN - 2^-1076, the midpoint between DBL_MIN and the 53-bit number under
/// it (the midpoint itself rounds up, to the even one). A tiny value
/// underflows unless it is exactly a double, such as 2^-1074 written out in
/// all its 751 significant digits; any shorter text of a subnormal is inexact.
inline bool underflows(std::string_view text, double value) {
  if (value > DBL_MIN) return false;
  const ExactDecimal exact = exact_decimal(text);
  if (exact.digits.empty()) return false;
  static const ExactDecimal TINY_BELOW = exact_decimal((uint64_t{1} << 54) - 1, 1076);
  if (exact >= TINY_BELOW) return false;
  // Up to DBL_MIN, whose exponent bits read as 2^52, the bits of a double
  // count its value in units of 2^-1074.
  return exact != exact_decimal(std::bit_cast<uint64_t>(value), 1074);
}

}  // namespace Tesk::Nix::literals
