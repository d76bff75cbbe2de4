#pragma once
// IEEE-754 binary16 ("half") values, in which the model files keep their
// weights: half the bytes of float32 to map and to read, for a precision
// (11 significant bits) the models' outputs do not notice.
#include <cstdint>

namespace kaviplex::Half {

float toFloat(std::uint16_t half);
// Round to nearest, ties to even; beyond the half range gives infinity.
std::uint16_t fromFloat(float value);

}  // namespace kaviplex::Half
