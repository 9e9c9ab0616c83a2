#pragma once
// Test hooks of the systemd backend of the service calls (platform/service.h):
// no systemd runs where the tests run, so they stand in for systemctl and
// for the folder of unit files.
#include <functional>
#include <string>
#include <vector>

namespace plat::service_seam
{

// Runs systemctl with args (without the program's name) and gives its exit
// code, or -1 when it could not be run; its standard output goes to *output.
using SystemctlRunner = std::function<int(const std::vector<std::string>& args, std::string* output)>;

// An empty runner restores the real systemctl.
void SetSystemctlRunner(SystemctlRunner runner);
// "" restores /etc/systemd/system.
void SetSystemdUnitDir(const std::string& dir);

} // namespace plat::service_seam
