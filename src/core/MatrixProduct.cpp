/*
 * Packs a float weight matrix into half-precision panels of 16 columns and multiplies float
 * activations by it, using either an AVX2 kernel or plain loops. For each panel, both kernels
 * first widen its depth × 16 halves into a float buffer, then run every row of x over it. The AVX2
 * path takes rows four at a time and finishes any remainder with a block of 3, 2 or 1 rows.
 * multiply only dispatches, so the weights must come from panelled() with the same depth and
 * columns.
 */
#include "MatrixProduct.h"

#include "Half.h"

#include <immintrin.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace kaviplex {
namespace {

constexpr std::size_t panelWidth = MatrixProduct::panelWidth;

// One block of `Rows` rows of y over one panel, its sums held in registers
// across the whole depth (the loops over the rows are unrolled for that:
// a sum kept in memory would cost a load and a store per step).
template <std::size_t Rows>
__attribute__((target("avx2,fma"))) void panelAvx2(const float* x, std::size_t depth, const float* panel,
                                                   std::size_t columns, float* y) {
    // Two 8-float registers per row cover the panel's 16 columns: low holds columns 0 to 7, high
    // holds columns 8 to 15.
    __m256 low[Rows], high[Rows];
#pragma GCC unroll 4
    for (std::size_t r = 0; r < Rows; ++r)
        low[r] = high[r] = _mm256_setzero_ps();
    for (std::size_t k = 0; k < depth; ++k) {
        // Panel row k starts k × 16 floats in; unaligned loads, since the buffer carries no
        // 32-byte alignment guarantee.
        const __m256 w0 = _mm256_loadu_ps(panel + k * panelWidth);
        const __m256 w1 = _mm256_loadu_ps(panel + k * panelWidth + 8);
#pragma GCC unroll 4
        for (std::size_t r = 0; r < Rows; ++r) {
            // Element k of row r is copied to all eight lanes and multiply-added against both
            // halves of the panel row.
            const __m256 value = _mm256_broadcast_ss(x + r * depth + k);
            low[r] = _mm256_fmadd_ps(value, w0, low[r]);
            high[r] = _mm256_fmadd_ps(value, w1, high[r]);
        }
    }
#pragma GCC unroll 4
    for (std::size_t r = 0; r < Rows; ++r) {
        // y already points at the panel's first column, so each row writes its 16 sums at that
        // offset, one y row (columns floats) apart.
        _mm256_storeu_ps(y + r * columns, low[r]);
        _mm256_storeu_ps(y + r * columns + 8, high[r]);
    }
}

__attribute__((target("avx2,fma,f16c"))) void multiplyAvx2(const float* x, std::size_t rows, std::size_t depth,
                                                           const std::uint16_t* w, std::size_t columns, float* y) {
    constexpr std::size_t block = 4;
    // One buffer per thread, reused across calls, so repeated products do not allocate and
    // concurrent threads never share it.
    thread_local std::vector<float> widened;
    widened.resize(depth * panelWidth);
    float* panel = widened.data();
    for (std::size_t c = 0; c < columns; c += panelWidth) {
        // Each earlier panel holds depth × 16 halves, so panel c starts at c × depth; with depth
        // 384, the panel at c = 32 starts at 12288.
        const std::uint16_t* halves = w + c * depth;
        // Eight halves per step; depth × 16 is always a multiple of 8, so no tail is left over.
        for (std::size_t i = 0; i < depth * panelWidth; i += 8)
            _mm256_storeu_ps(panel + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(halves + i))));
        std::size_t r = 0;
        // With 7 rows, one 4-row block covers rows 0 to 3 and the switch then runs a 3-row block
        // for rows 4 to 6; with 4 rows the remainder is 0 and nothing more runs.
        for (; r + block <= rows; r += block)
            panelAvx2<block>(x + r * depth, depth, panel, columns, y + r * columns + c);
        switch (rows - r) {
        case 3:
            panelAvx2<3>(x + r * depth, depth, panel, columns, y + r * columns + c);
            break;
        case 2:
            panelAvx2<2>(x + r * depth, depth, panel, columns, y + r * columns + c);
            break;
        case 1:
            panelAvx2<1>(x + r * depth, depth, panel, columns, y + r * columns + c);
            break;
        default:
            break;
        }
    }
}

void multiplyPortable(const float* x, std::size_t rows, std::size_t depth, const std::uint16_t* w, std::size_t columns,
                      float* y) {
    // Allocated on every call, unlike the AVX2 path's per-thread buffer.
    std::vector<float> panel(depth * panelWidth);
    for (std::size_t c = 0; c < columns; c += panelWidth) {
        // Widens the panel element by element, in the same panel layout the AVX2 path produces.
        std::transform(w + c * depth, w + c * depth + depth * panelWidth, panel.begin(), Half::toFloat);
        for (std::size_t r = 0; r < rows; ++r) {
            // Zeroed for each row and panel, then filled with the row's 16 dot products over the
            // full depth.
            float sums[panelWidth] = {};
            for (std::size_t k = 0; k < depth; ++k)
                for (std::size_t j = 0; j < panelWidth; ++j)
                    sums[j] += x[r * depth + k] * panel[k * panelWidth + j];
            std::copy(sums, sums + panelWidth, y + r * columns + c);
        }
    }
}

}  // namespace

MatrixProduct::Kernel MatrixProduct::fastest() {
    // Decided once per process; all three features are required because multiplyAvx2 uses FMA and
    // the F16C conversion as well as AVX2 instructions.
    static const Kernel kernel =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c")
            ? Kernel::avx2
            : Kernel::portable;
    return kernel;
}

std::vector<std::uint16_t> MatrixProduct::panelled(const float* w, std::size_t depth, std::size_t columns) {
    // Checked before anything is allocated or converted.
    if (columns % panelWidth != 0)
        throw std::invalid_argument("a panelled matrix needs whole panels of columns");
    std::vector<std::uint16_t> result(depth * columns);
    for (std::size_t c = 0; c < columns; c += panelWidth)
        for (std::size_t k = 0; k < depth; ++k)
            std::transform(w + k * columns + c, w + k * columns + c + panelWidth,
                           result.begin() + static_cast<std::ptrdiff_t>(c * depth + k * panelWidth), Half::fromFloat);
    return result;
}

void MatrixProduct::multiply(const float* x, std::size_t rows, std::size_t depth, const std::uint16_t* panelledW,
                             std::size_t columns, float* y, Kernel kernel) {
    // Any kernel other than avx2 takes the portable loops.
    if (kernel == Kernel::avx2)
        multiplyAvx2(x, rows, depth, panelledW, columns, y);
    else
        multiplyPortable(x, rows, depth, panelledW, columns, y);
}

}  // namespace kaviplex
