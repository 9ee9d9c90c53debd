// Memory zeroed for receiving: every byte asked for reads back as zero, nothing around it is
// touched, whatever the size and alignment.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/ReceiveMemory.h"

namespace {

TEST(ReceiveMemory, ZeroesExactlyTheRangeGiven) {
    constexpr std::size_t kGuard = 64;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095},
                                   std::size_t{3 * 4096 + 17}, std::size_t{1228800}}) {
        for (const std::size_t offset : {std::size_t{0}, std::size_t{3}}) {
            std::vector<unsigned char> block(kGuard + offset + size + kGuard, 0xAA);
            rg::ZeroForFrames(block.data() + kGuard + offset, size);
            const auto first = block.begin() + static_cast<std::ptrdiff_t>(kGuard + offset);
            const auto last = first + static_cast<std::ptrdiff_t>(size);
            EXPECT_TRUE(std::all_of(first, last, [](unsigned char b) { return b == 0; }))
                << size << " bytes at offset " << offset;
            EXPECT_TRUE(
                std::all_of(block.begin(), first, [](unsigned char b) { return b == 0xAA; }))
                << size << " bytes at offset " << offset;
            EXPECT_TRUE(std::all_of(last, block.end(), [](unsigned char b) { return b == 0xAA; }))
                << size << " bytes at offset " << offset;
        }
    }
}

}  // namespace
