#pragma once
// A fresh folder below the system's temporary folder, removed with its
// contents at destruction. ctest runs tests in parallel, so each test makes
// its own.
#include <string>

namespace testsupport
{

class TempDir
{
public:
    TempDir(); // fails the current test (ADD_FAILURE) and leaves Path() empty when none can be made
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace testsupport
