/*
 * Saves a variable's old value, overwrites it and restores it on destruction; objects sharing a
 * name must therefore be destroyed in reverse order.
 */
#include "tests/support/ScopedEnv.h"

#include <cstdlib>
#include <utility>

namespace testsupport
{

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : m_name(std::move(name))
{
    if (const char* old = std::getenv(m_name.c_str()))
    {
        m_hadValue = true;
        // Copied because setenv may invalidate getenv's pointer.
        m_oldValue = old;
    }
    ::setenv(m_name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (m_hadValue)
        ::setenv(m_name.c_str(), m_oldValue.c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

} // namespace testsupport
