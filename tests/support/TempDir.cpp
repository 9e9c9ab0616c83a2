/*
 * mkdtemp replaces the X's of the pattern in place, so the created name is read back from the same
 * string and only then becomes the path.
 */
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace testsupport
{

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "emwin-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
    {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
        return;
    }
    m_path = pattern;
}

TempDir::~TempDir()
{
    if (!m_path.empty())
    {
        std::error_code ignored;
        // The error_code overload reports a failed removal there instead of throwing from the
        // destructor.
        std::filesystem::remove_all(m_path, ignored);
    }
}

} // namespace testsupport
