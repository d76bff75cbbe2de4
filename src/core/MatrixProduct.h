#pragma once
// The product of a few rows of activations with a weight matrix, the
// sentence encoder's main cost: y (rows × columns) = x (rows × depth) ·
// w (depth × columns), x and y row-major float32.
//
// A query of a few words has only a handful of rows, too few for a general
// matrix library to win back the cost of repacking the weights on every
// call, and its time goes into reading the weights from memory. So the
// weights are stored packed once (panelled()), as half-precision values (half
// the bytes to read), and read in place: panel after panel of 16 columns,
// each panel's depth × 16 values back to back, so that a product streams
// through them in order; a panel is widened to float32 once and stays in the
// cache while every block of rows passes over it. The program is built for
// any x86-64 processor; the kernel is chosen once per process: AVX2 with FMA
// and F16C where the processor has them, else portable loops.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kaviplex {

class MatrixProduct {
public:
    enum class Kernel { portable, avx2 };
    static constexpr std::size_t panelWidth = 16;

    static Kernel fastest();  // of those this processor can run

    // A row-major depth × columns matrix in panel order, in half precision;
    // `columns` must be a multiple of panelWidth.
    static std::vector<std::uint16_t> panelled(const float* w, std::size_t depth, std::size_t columns);

    // y = x · w with w in panel order.
    static void multiply(const float* x, std::size_t rows, std::size_t depth, const std::uint16_t* panelledW,
                         std::size_t columns, float* y, Kernel kernel = fastest());
};

}  // namespace kaviplex
