#pragma once
// Small helpers shared by the stand-ins inside platform/; nothing outside
// platform/ includes this header.
#include <string_view>

namespace plat::internal
{

// Writes every byte to a descriptor, retrying interrupted and short writes.
bool WriteAll(int fd, std::string_view text);

// The text without leading and trailing spaces and tabs.
std::string_view TrimBlanks(std::string_view text);

} // namespace plat::internal
