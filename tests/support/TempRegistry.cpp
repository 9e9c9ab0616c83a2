/*
 * Relies on the members' declaration order: the folder is made first, then the path inside it,
 * then the variable naming that path. Destruction runs backwards, so the folder goes last.
 */
#include "tests/support/TempRegistry.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace emwin_test
{

namespace
{

// Without a folder the variable would name a file at the root.
const testsupport::TempDir& Made(const testsupport::TempDir& folder)
{
    if (folder.Path().empty())
    {
        throw std::runtime_error("no temporary folder for the registry");
    }
    return folder;
}

} // namespace

TempRegistry::TempRegistry()
    : m_path(Made(m_folder).File("registry.reg")), m_variable("EMWIN_REGISTRY", m_path)
{
}

std::string TempRegistry::Read() const
{
    std::ifstream in(m_path, std::ios::binary);
    std::ostringstream text;
    // A missing file gives an unopened buffer, which inserts nothing and leaves the text empty.
    text << in.rdbuf();
    return text.str();
}

void TempRegistry::Write(const std::string& text) const
{
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace emwin_test
