/*
 * Converts between float32 and binary16 by moving the sign, exponent and mantissa bits directly.
 */
#include "Half.h"

#include <bit>
#include <cmath>

namespace kaviplex::Half {

float toFloat(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1Fu;
    const std::uint32_t mantissa = h & 0x3FFu;
    if (exponent == 0) {
        // Zero or subnormal: the mantissa times 2^-24, so 0x0001 gives about 5.96e-8.
        const float value = std::ldexp(static_cast<float>(mantissa), -24);
        return sign ? -value : value;
    }
    if (exponent == 31)
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    // Normal: adding 112 (127 − 15) moves the exponent from the half bias to the float bias.
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

std::uint16_t fromFloat(float f) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const float magnitude = std::fabs(f);
    if (std::isnan(f))
        return sign | 0x7E00u;
    // 65520 lies halfway between the largest half, 65504, and 65536, so it already rounds to
    // infinity.
    if (magnitude >= 65520.0f)
        return sign | 0x7C00u;
    if (magnitude < 6.103515625e-05f)  // below the smallest normal half: steps of 2^-24
        return sign | static_cast<std::uint16_t>(std::nearbyint(magnitude * 16777216.0f));
    // Example: 1.0f has float exponent 127, which becomes 15, giving 0x3C00.
    std::uint32_t half = ((((bits >> 23) & 0xFFu) - 112) << 10) | ((bits & 0x7FFFFFu) >> 13);
    const std::uint32_t rest = bits & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u)))
        ++half;  // a carry out of the mantissa correctly raises the exponent
    return sign | static_cast<std::uint16_t>(half);
}

}  // namespace kaviplex::Half
