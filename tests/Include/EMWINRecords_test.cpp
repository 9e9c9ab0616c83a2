/*
 * Pins the default status record at 1288 bytes, all zero but byte 1183, by comparing raw bytes, so
 * padding and reserved space count too.
 */
#include "Include/EMWINDemodStatus.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

TEST(DemodStatus, DefaultIsZeroButTheFskSideLobeByte)
{
    const _EMWINDemodStatus status = DefaultDemodStatus();
    unsigned char bytes[sizeof status];
    std::memcpy(bytes, &status, sizeof status);
    ASSERT_EQ(sizeof bytes, 1288u);
    for (size_t i = 0; i < sizeof bytes; ++i)
    {
        EXPECT_EQ(bytes[i], i == 1183 ? 1 : 0) << "byte " << i;
    }
}

} // namespace
