/*
 * Exercises the chunked file calls by writing small RIFF files and comparing the bytes on disk. A
 * chunk is created with a size not yet known, filled by writes, and closed by an ascend that
 * stores the size; inner chunks must be ascended before the ones that hold them. Failed opens,
 * read-only handles and oversized chunks are covered too.
 */
#include "platform/mmio.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace plat;

namespace
{

class MmioTest : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without its folder.
    void SetUp() override { ASSERT_FALSE(m_dir.Path().empty()); }

    std::string Path(const char* name) const { return m_dir.File(name); }

    static std::vector<uint8_t> ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    testsupport::TempDir m_dir;
};

// Joins the parts into the expected file image. A literal turned into a string ends at its first
// NUL, so a zero byte has to be passed as std::string(1, '\0').
std::vector<uint8_t> Bytes(std::initializer_list<std::string> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Gives the four bytes of a RIFF size field, lowest first: 30 becomes 1E 00 00 00.
std::string Le32(uint32_t v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

} // namespace

// A RIFF form holding an odd plain chunk and a LIST: sizes are patched on
// ascent, the odd chunk gets its pad byte and the offsets point at the data.
TEST_F(MmioTest, NestedChunksGetSizesAndPadding)
{
    const std::string path = Path("t.riff");
    HMmio h = MmioOpen(path.c_str(), kMmioCreate | kMmioWrite | kMmioAllocBuf);
    ASSERT_NE(h, nullptr);

    MmChunkInfo riff;
    riff.fccType = MakeFourCC('T', 'E', 'S', 'T');
    ASSERT_EQ(MmioCreateChunk(h, &riff, kMmioCreateRiff), 0u);
    // The data starts after the 4-byte id and the 4-byte size, so the form type counts as data.
    EXPECT_EQ(riff.dwDataOffset, 8u);
    EXPECT_TRUE(riff.dwFlags & kMmioDirty);

    MmChunkInfo odd;
    odd.ckid = MakeFourCC('a', 'b', 'c', 'd');
    ASSERT_EQ(MmioCreateChunk(h, &odd, 0), 0u);
    // The RIFF header with its form type takes 12 bytes and this chunk's own id and size take 8
    // more.
    EXPECT_EQ(odd.dwDataOffset, 20u);
    EXPECT_EQ(MmioWrite(h, "xyz", 3), 3);
    ASSERT_EQ(MmioAscend(h, &odd, 0), 0u);
    // The size counts the 3 bytes written and leaves out the pad byte that follows them.
    EXPECT_EQ(odd.cksize, 3u);
    EXPECT_FALSE(odd.dwFlags & kMmioDirty);

    MmChunkInfo list;
    list.fccType = MakeFourCC('I', 'N', 'F', 'O');
    ASSERT_EQ(MmioCreateChunk(h, &list, kMmioCreateList), 0u);
    EXPECT_EQ(MmioWrite(h, "QQ", 2), 2);
    ASSERT_EQ(MmioAscend(h, &list, 0), 0u);
    // The 4 bytes of the list type "INFO" count towards the size, with the 2 written.
    EXPECT_EQ(list.cksize, 6u);

    ASSERT_EQ(MmioAscend(h, &riff, 0), 0u);
    // The form type takes 4 bytes, the odd chunk 8 + 3 + 1 pad = 12, and the list 8 + 6 = 14,
    // which makes 30.
    EXPECT_EQ(riff.cksize, 4u + 12u + 14u);
    // A seek by 0 from the current place reports the position: the 8-byte header plus 30 bytes of
    // data.
    EXPECT_EQ(MmioSeek(h, 0, kSeekCur), 38);
    EXPECT_EQ(MmioClose(h, 0), 0u);

    EXPECT_EQ(ReadAll(path),
              Bytes({"RIFF", Le32(30), "TEST", "abcd", Le32(3), "xyz", std::string(1, '\0'),
                     "LIST", Le32(6), "INFO", "QQ"}));
}

TEST_F(MmioTest, FailedOpensGiveNullAndAReason)
{
    struct Row
    {
        const char* what;
        std::string name;
        uint32_t flags;
        uint32_t error;
    };
    const Row rows[] = {
        {"missing file for reading", Path("absent.wav"), kMmioRead, kMmioErrFileNotFound},
        {"missing folder for creating", Path("no/such.wav"), kMmioCreate | kMmioWrite,
         kMmioErrFileNotFound},
        {"empty name", "", kMmioCreate | kMmioWrite, kMmioErrInvalidParam},
        {"both access bits", Path("x.wav"), kMmioCreate | 3u, kMmioErrInvalidParam},
    };
    for (const auto& r : rows)
    {
        uint32_t error = 0;
        EXPECT_EQ(MmioOpen(r.name.c_str(), r.flags, &error), nullptr) << r.what;
        EXPECT_EQ(error, r.error) << r.what;
    }
    EXPECT_EQ(MmioOpen(nullptr, kMmioRead), nullptr);
}

TEST_F(MmioTest, ReadHandleRefusesWritesAndLeavesFileAlone)
{
    const std::string path = Path("r.bin");
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // it is opened below.
    std::ofstream(path, std::ios::binary) << "keep";
    HMmio h = MmioOpen(path.c_str(), kMmioRead);
    ASSERT_NE(h, nullptr);
    MmChunkInfo riff;
    EXPECT_EQ(MmioCreateChunk(h, &riff, kMmioCreateRiff), kMmioErrCannotWrite);
    EXPECT_EQ(MmioWrite(h, "zz", 2), -1);
    EXPECT_EQ(MmioClose(h, 0), 0u);
    EXPECT_EQ(ReadAll(path), Bytes({"keep"}));
}

// A chunk that outgrows the 32-bit size field must not get a wrapped size.
TEST_F(MmioTest, AscendRefusesAChunkBeyondFourGiB)
{
    const std::string path = Path("big.riff");
    HMmio h = MmioOpen(path.c_str(), kMmioCreate | kMmioWrite);
    ASSERT_NE(h, nullptr);
    MmChunkInfo riff;
    riff.fccType = MakeFourCC('W', 'A', 'V', 'E');
    ASSERT_EQ(MmioCreateChunk(h, &riff, kMmioCreateRiff), 0u);
    // Sparse: the hole costs no disk space.
    ASSERT_EQ(MmioSeek(h, int64_t{0x100000000}, kSeekCur), int64_t{0x100000000} + 12);
    ASSERT_EQ(MmioWrite(h, "x", 1), 1);
    // The data would be 4 + 0x100000000 + 1 bytes, and the low 32 bits of that are just 5.
    EXPECT_EQ(MmioAscend(h, &riff, 0), kMmioErrCannotWrite);
    EXPECT_EQ(riff.cksize, 0u);
    EXPECT_EQ(MmioClose(h, 0), 0u);
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    in.read(head, 8);
    // Bytes 4 to 7 hold the size field, which still has the zero from the chunk's creation.
    EXPECT_EQ(std::string(head + 4, 4), Le32(0));
}
