#pragma once
// The small service programs built with the tests (tests/support/services/):
// "run", "pending", "crash" and "pause" (what each does is said at the top of
// TestService.cpp).
#include <string>

namespace testsupport
{

inline std::string TestServicePath(const std::string& kind)
{
    return std::string(EMWIN_TEST_SERVICE_DIR) + "/emwin_test_service_" + kind;
}

} // namespace testsupport
