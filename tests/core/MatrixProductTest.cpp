#include "MatrixProduct.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace kaviplex {
namespace {

// Both kernels against the product by definition (with weights a half holds
// exactly), for row counts that fill
// the register blocks and that leave each kind of remainder, and depths and
// widths of more than one panel.
TEST(MatrixProduct, KernelsGiveTheProduct) {
    std::vector<MatrixProduct::Kernel> kernels = {MatrixProduct::Kernel::portable};
    if (MatrixProduct::fastest() == MatrixProduct::Kernel::avx2)
        kernels.push_back(MatrixProduct::Kernel::avx2);
    for (const auto& [rows, depth, columns] : {std::tuple<std::size_t, std::size_t, std::size_t>{1, 1, 16},
                                               {3, 5, 32},
                                               {4, 7, 16},
                                               {9, 33, 48},
                                               {14, 64, 64}}) {
        std::vector<float> x(rows * depth), w(depth * columns), expected(rows * columns, 0.0f);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float>(i % 7) - 3;
        for (std::size_t i = 0; i < w.size(); ++i)
            w[i] = static_cast<float>(i % 5) * 0.5f - 1;
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < columns; ++c)
                for (std::size_t k = 0; k < depth; ++k)
                    expected[r * columns + c] += x[r * depth + k] * w[k * columns + c];
        const std::vector<std::uint16_t> panelled = MatrixProduct::panelled(w.data(), depth, columns);
        for (const auto kernel : kernels) {
            std::vector<float> y(rows * columns, 99.0f);
            MatrixProduct::multiply(x.data(), rows, depth, panelled.data(), columns, y.data(), kernel);
            for (std::size_t i = 0; i < y.size(); ++i)
                ASSERT_FLOAT_EQ(y[i], expected[i])
                    << rows << "x" << depth << "x" << columns << " kernel " << static_cast<int>(kernel) << " at " << i;
        }
    }
    EXPECT_THROW(MatrixProduct::panelled(std::vector<float>(20).data(), 1, 20), std::invalid_argument);
}

}  // namespace
}  // namespace kaviplex
