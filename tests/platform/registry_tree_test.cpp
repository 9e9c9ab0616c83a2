// Removing and listing whole keys of the registry store (the service
// database uses both).
#include "platform/registry.h"

#include "tests/support/TempRegistry.h"

#include <gtest/gtest.h>

using namespace plat;

namespace
{

// A failed ASSERT returns from this helper alone; the calling test runs on with the failure
// recorded.
void MakeKey(const char* path)
{
    RegHandle key = nullptr;
    ASSERT_EQ(RegCreateKey(path, &key), kErrorSuccess) << path;
    const uint32_t one = 1;
    ASSERT_EQ(RegSetValue(key, "V", kRegDword, &one, sizeof one), kErrorSuccess);
    RegCloseKey(key);
}

} // namespace

TEST(RegistryTreeTest, DeleteTreeTakesTheKeyAndEverythingBelow)
{
    emwin_test::TempRegistry registry;
    // "S\A B" and "S\A-C" sort between "S\A" and "S\A\x": they must stay.
    for (const char* path : {"S\\A", "S\\A\\x", "S\\A\\x\\y", "S\\A B", "S\\A-C", "S\\B"})
    {
        MakeKey(path);
    }
    // Asks in lower case for a key created as S\A: paths match without case.
    EXPECT_EQ(RegDeleteTree("s\\a"), kErrorSuccess);
    std::vector<std::string> names;
    ASSERT_EQ(RegEnumSubKeys("S", &names), kErrorSuccess);
    // Only S\A and the keys below it are gone. The two siblings that share its leading text
    // remain, which a plain prefix match would have removed too.
    EXPECT_EQ(names, (std::vector<std::string>{"A B", "A-C", "B"}));
    RegHandle key = nullptr;
    EXPECT_EQ(RegOpenKey("S\\A\\x", &key), kErrorFileNotFound);
    EXPECT_EQ(registry.Read().find("S\\A\\x"), std::string::npos);

    EXPECT_EQ(RegDeleteTree("S\\A"), kErrorFileNotFound);
    EXPECT_EQ(RegDeleteTree(""), kErrorInvalidParameter);
}

TEST(RegistryTreeTest, EnumSubKeysListsDirectChildrenAsWritten)
{
    emwin_test::TempRegistry registry;
    // Only the deepest keys are made by name, so SYSTEM and Services exist merely as parents on
    // these paths. Servicesx shares the leading text of Services and must not add Other to its
    // children.
    for (const char* path : {"SYSTEM\\Services\\EMWINDemodulator\\Parameters",
                             "SYSTEM\\Services\\EMWINDataSource", "SYSTEM\\Servicesx\\Other"})
    {
        MakeKey(path);
    }
    std::vector<std::string> names;
    ASSERT_EQ(RegEnumSubKeys("system\\services", &names), kErrorSuccess);
    EXPECT_EQ(names, (std::vector<std::string>{"EMWINDataSource", "EMWINDemodulator"}));
    // The empty path lists the top level. The vector still holds the two earlier entries, so the
    // call must replace the contents and not append.
    ASSERT_EQ(RegEnumSubKeys("", &names), kErrorSuccess);
    EXPECT_EQ(names, std::vector<std::string>{"SYSTEM"});
    EXPECT_EQ(RegEnumSubKeys("Missing", &names), kErrorFileNotFound);
    EXPECT_EQ(RegEnumSubKeys("SYSTEM", nullptr), kErrorInvalidParameter);
}
