#include "tests/support/TempRegistry.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace emwin_test
{

TempRegistry::TempRegistry()
{
    const char* previous = std::getenv("EMWIN_REGISTRY");
    if (previous != nullptr)
    {
        m_hadPrevious = true;
        m_previous = previous;
    }
    if (m_folder.Path().empty())
    {
        throw std::runtime_error("no temporary folder for the registry");
    }
    m_path = m_folder.File("registry.reg");
    ::setenv("EMWIN_REGISTRY", m_path.c_str(), 1);
}

TempRegistry::~TempRegistry()
{
    if (m_hadPrevious)
    {
        ::setenv("EMWIN_REGISTRY", m_previous.c_str(), 1);
    }
    else
    {
        ::unsetenv("EMWIN_REGISTRY");
    }
}

std::string TempRegistry::Read() const
{
    std::ifstream in(m_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void TempRegistry::Write(const std::string& text) const
{
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace emwin_test
