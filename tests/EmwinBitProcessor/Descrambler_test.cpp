#include "EmwinBitProcessor/Descrambler.h"

#include "tests/support/FrameTransmitter.h"
#include "tests/support/FskTransmitter.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{

TEST(Descrambler, SoftBytesAndTaps)
{
    CDescrambler d;
    // Soft 255 is a hard 0; with an all-zero register the output is 1.
    const std::vector<uint8_t> high(64, 255);
    EXPECT_EQ(d.Descramble(high.data(), high.size()), std::vector<uint8_t>(64, 1));
    EXPECT_TRUE(d.Descramble(nullptr, 10).empty());

    // A single hard 1 (soft 127) shows up now, 3 bits later and 20 bits
    // later as a 0 in a stream of 1s.
    CDescrambler fresh;
    std::vector<uint8_t> soft(30, 128);
    soft[0] = 127;
    const std::vector<uint8_t> bits = fresh.Descramble(soft.data(), soft.size());
    for (size_t i = 0; i < bits.size(); ++i)
        EXPECT_EQ(bits[i], (i == 0 || i == 3 || i == 20) ? 0 : 1) << "bit " << i;
}

TEST(Descrambler, StateCarriesAcrossBlocks)
{
    const std::vector<uint8_t> soft = testtx::RandomBytes(500, 21);
    CDescrambler whole;
    const std::vector<uint8_t> expected = whole.Descramble(soft.data(), soft.size());
    CDescrambler parts;
    std::vector<uint8_t> got;
    for (size_t at = 0; at < soft.size(); at += 7)
    {
        const size_t n = std::min<size_t>(7, soft.size() - at);
        const std::vector<uint8_t> b = parts.Descramble(soft.data() + at, n);
        got.insert(got.end(), b.begin(), b.end());
    }
    EXPECT_EQ(got, expected);
}

TEST(AsyncDeframer, NoStartBitInOnes)
{
    CAsyncDeframer f(1);
    std::vector<uint8_t> chars{0xEE};
    const std::vector<uint8_t> ones(10, 1);
    EXPECT_FALSE(f.Deframe(ones.data(), ones.size(), chars));
    EXPECT_TRUE(chars.empty());
    EXPECT_FALSE(f.Deframe(ones.data(), 0, chars));
    EXPECT_TRUE(chars.empty());
}

TEST(AsyncDeframer, CharacterSplitAtEveryPoint)
{
    // Idle 1, start 0, 0x61 least significant bit first, stop 1.
    const std::vector<uint8_t> bits = {1, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1};
    for (size_t split = 0; split <= bits.size(); ++split)
    {
        CAsyncDeframer f(1);
        std::vector<uint8_t> first, second;
        const bool a = f.Deframe(bits.data(), split, first);
        const bool b = f.Deframe(bits.data() + split, bits.size() - split, second);
        // The call that has both the eighth data bit (index 9) and the
        // start bit's stop position (index 10) completes it.
        const bool inFirst = split >= 11;
        EXPECT_EQ(a, inFirst) << "split " << split;
        EXPECT_EQ(b, !inFirst) << "split " << split;
        EXPECT_EQ(inFirst ? first : second, std::vector<uint8_t>{0x61}) << "split " << split;
        EXPECT_TRUE((inFirst ? second : first).empty()) << "split " << split;
    }
}

TEST(AsyncDeframer, StartBitLookAhead)
{
    struct Row
    {
        const char* what;
        std::vector<uint8_t> bits;
        std::vector<uint8_t> chars;
    };
    const Row rows[] = {
        // The 0 at index 0 has a 0 nine bits on: not a start bit; the 0 at
        // index 1 has its stop bit at index 10 and is.
        {"stop position holds 0: skipped", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0x00}},
        {"stop position beyond the block: waits", {1, 1, 0, 1, 1, 1, 1, 1, 1, 1}, {}},
        {"after the data, 0s wait for a 1",
         {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1},
         {0xFF, 0x02}},
    };
    for (const Row& r : rows)
    {
        CAsyncDeframer f(1);
        std::vector<uint8_t> chars;
        EXPECT_EQ(f.Deframe(r.bits.data(), r.bits.size(), chars), !r.chars.empty()) << r.what;
        EXPECT_EQ(chars, r.chars) << r.what;
    }

    // A 0 whose stop position lies beyond the block waits, with the bits
    // after it, for the block that brings that position: a 0 there and it
    // was no start bit, a 1 and it was.
    struct Continuation
    {
        const char* what;
        std::vector<uint8_t> next;
        std::vector<uint8_t> chars;
        size_t held;
    };
    const Continuation continuations[] = {
        {"stop position 0", {0, 0, 0}, {}, 3},
        {"stop position 1", {0, 1}, {0x7F}, 0},
    };
    for (const Continuation& c : continuations)
    {
        CAsyncDeframer f(1);
        std::vector<uint8_t> chars;
        const std::vector<uint8_t> a = {1, 1, 0, 1, 1, 1, 1, 1, 1, 1};
        EXPECT_FALSE(f.Deframe(a.data(), a.size(), chars));
        EXPECT_EQ(f.HeldBits(), 8u);
        EXPECT_EQ(f.Deframe(c.next.data(), c.next.size(), chars), !c.chars.empty()) << c.what;
        EXPECT_EQ(chars, c.chars) << c.what;
        EXPECT_EQ(f.HeldBits(), c.held) << c.what;
    }
}

// The characters must not depend on how the stream is cut, clean or
// disturbed: bits lost (a receiver that dropped out), inserted, flipped, a
// burst of noise. Each cut is held to the stream deframed whole.
TEST(AsyncDeframer, CharactersDoNotDependOnTheBlockSize)
{
    std::string text = "ZCZC WWUS41 KOKX 181930\r\nSPECIAL WEATHER STATEMENT\r\n";
    std::vector<uint8_t> data(text.begin(), text.end());
    const std::vector<uint8_t> binary = testtx::RandomBytes(400, 41);
    data.insert(data.end(), binary.begin(), binary.end());
    const std::vector<uint8_t> clean = testtx::FrameAsync(data, 1, 30);

    struct Disturbance
    {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> apply;
    };
    const Disturbance disturbances[] = {
        {"none", [](std::vector<uint8_t>&) {}},
        {"1000 bits dropped",
         [](std::vector<uint8_t>& b) { b.erase(b.begin() + 700, b.begin() + 1700); }},
        {"3 bits inserted",
         [](std::vector<uint8_t>& b) {
             b.insert(b.begin() + 1234, {0, 1, 0});
         }},
        {"one bit flipped", [](std::vector<uint8_t>& b) { b[2001] ^= 1; }},
        {"noise burst",
         [](std::vector<uint8_t>& b)
         {
             std::mt19937_64 rng(43);
             for (size_t i = 3000; i < 3040; ++i)
                 b[i] = static_cast<uint8_t>(rng() & 1);
         }},
    };
    for (const Disturbance& d : disturbances)
    {
        std::vector<uint8_t> bits = clean;
        d.apply(bits);
        const auto deframe = [&](size_t block)
        {
            CAsyncDeframer f(1);
            std::vector<uint8_t> got, chars;
            for (size_t at = 0; at < bits.size(); at += block)
            {
                f.Deframe(bits.data() + at, std::min(block, bits.size() - at), chars);
                got.insert(got.end(), chars.begin(), chars.end());
            }
            return got;
        };
        const std::vector<uint8_t> whole = deframe(bits.size());
        if (std::string(d.what) == "none")
        {
            EXPECT_EQ(whole, data);
        }
        for (size_t block : {1, 2, 8, 9, 10, 47, 1024})
            EXPECT_EQ(deframe(block), whole) << d.what << ", blocks of " << block;
    }
}

TEST(AsyncDeframer, RoundTripThroughTheScrambler)
{
    std::string text = "ZCZC WWUS41 KOKX 181930\r\nSPECIAL WEATHER STATEMENT\r\n";
    std::vector<uint8_t> data(text.begin(), text.end());
    const std::vector<uint8_t> binary = testtx::RandomBytes(300, 31);
    data.insert(data.end(), binary.begin(), binary.end());
    const std::vector<uint8_t> soft =
        testtx::FskSoft(testtx::FskScramble(testtx::FrameAsync(data, 1, 40)));

    std::mt19937_64 rng(31);
    for (int pass = 0; pass < 4; ++pass)
    {
        CDescrambler d;
        CAsyncDeframer f(1);
        std::vector<uint8_t> got;
        for (size_t at = 0; at < soft.size();)
        {
            const size_t n =
                pass == 0 ? soft.size() : std::min<size_t>(1 + rng() % 200, soft.size() - at);
            const std::vector<uint8_t> bits = d.Descramble(soft.data() + at, n);
            std::vector<uint8_t> chars;
            f.Deframe(bits.data(), bits.size(), chars);
            got.insert(got.end(), chars.begin(), chars.end());
            at += n;
        }
        EXPECT_EQ(got, data) << "pass " << pass;
    }
}

TEST(AsyncDeframer, NoStopBitsStillReturnsToSearch)
{
    CAsyncDeframer f(0);
    const std::vector<uint8_t> bits = testtx::FrameAsync(std::vector<uint8_t>{0x41, 0x42}, 1, 2);
    std::vector<uint8_t> chars;
    EXPECT_TRUE(f.Deframe(bits.data(), bits.size(), chars));
    EXPECT_EQ(chars, (std::vector<uint8_t>{0x41, 0x42}));
}

TEST(AsyncDeframer, FuzzNeverExceedsTheOutputCapacity)
{
    // Random bits in random blocks, and the densest pattern a deframer can
    // see, under the sanitizers: never more than n / 8 + 3 characters.
    const uint64_t seed = 0xDEF7;
    std::printf("fuzz seed 0x%llx\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    for (uint32_t stopBits : {0u, 1u, 2u})
    {
        CAsyncDeframer f(stopBits);
        for (int trial = 0; trial < 3000; ++trial)
        {
            const size_t n = rng() % 64;
            std::vector<uint8_t> bits(n);
            for (auto& b : bits)
                b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng() % 2);
            std::vector<uint8_t> chars;
            f.Deframe(bits.data(), n, chars);
            ASSERT_LE(chars.size(), CAsyncDeframer::Capacity(n)) << "trial " << trial;
        }
        for (size_t n = 0; n < 40; ++n)
        {
            // 0 then 1 repeated: the most starts and stops per bit.
            std::vector<uint8_t> bits(n);
            for (size_t i = 0; i < n; ++i)
                bits[i] = static_cast<uint8_t>(i % 2);
            std::vector<uint8_t> chars;
            f.Deframe(bits.data(), n, chars);
            ASSERT_LE(chars.size(), CAsyncDeframer::Capacity(n)) << n << " bits";
        }
    }
}

} // namespace
