#include "platform/Crc32c.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

// The standard check value, chaining, and the instruction agreeing with the table on every
// length and alignment a record can have (a ring written on one station is read on the same
// one, but a station without the instruction must compute the same values).
TEST(Crc32c, MatchesTheStandardValueAndTheTableOnEveryLengthAndAlignment) {
    const char* check = "123456789";
    EXPECT_EQ(platform::Crc32c(0, check, 9), 0xE3069283u);
    EXPECT_EQ(platform::Crc32cByTable(0, check, 9), 0xE3069283u);
    EXPECT_EQ(platform::Crc32c(platform::Crc32c(0, check, 4), check + 4, 5), 0xE3069283u);
    EXPECT_EQ(platform::Crc32c(0, nullptr, 0), 0u);

    std::mt19937 random(41);
    std::vector<unsigned char> bytes(70000 + 48); // a record header's worth past 70000
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    for (std::size_t size : {1u, 7u, 8u, 9u, 63u, 1400u, 8192u, 60001u, 70000u})
        for (std::size_t align = 0; align < 8; ++align)
            ASSERT_EQ(platform::Crc32c(7, bytes.data() + align, size),
                      platform::Crc32cByTable(7, bytes.data() + align, size))
                << size << " bytes at +" << align;

    // A record's check is the chain of its parts, whatever the length.
    for (std::size_t size : {0u, 7u, 23u, 24u, 25u, 1400u, 65535u}) {
        const std::size_t third = (size / 3) & ~std::size_t{7};
        const unsigned char* b = bytes.data() + 3;
        uint32_t parts[3] = {platform::Crc32cUpdate(~0u, b, third),
                             platform::Crc32cUpdate(~0u, b + third, third),
                             platform::Crc32cUpdate(~0u, b + 2 * third, size - 2 * third)};
        uint32_t chain = platform::Crc32cUpdate(~0u, bytes.data() + 70000, 48);
        chain = ~platform::Crc32cUpdate(chain, parts, sizeof parts);
        EXPECT_EQ(platform::Crc32cOfParts(bytes.data() + 70000, 48, b, size), chain) << size;
    }

    // Three chains at once equal three chains one after the other.
    for (std::size_t size : {0u, 5u, 8u, 464u, 20000u}) {
        uint32_t three[3] = {~0u, 1u, 2u};
        platform::Crc32cThree(three, bytes.data(), bytes.data() + size, bytes.data() + 2 * size,
                              size);
        EXPECT_EQ(three[0], platform::Crc32cUpdate(~0u, bytes.data(), size));
        EXPECT_EQ(three[1], platform::Crc32cUpdate(1u, bytes.data() + size, size));
        EXPECT_EQ(three[2], platform::Crc32cUpdate(2u, bytes.data() + 2 * size, size));
    }
}
