#pragma once
// Sets an environment variable while the object lives and then gives it back
// the value it had, or unsets it when it had none.
#include <string>

namespace testsupport
{

class ScopedEnv
{
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_hadValue = false;
    std::string m_oldValue;
};

} // namespace testsupport
