/*
 * Exercises loading a shared library, looking up its symbols and releasing it, with the C library
 * as the subject. Failures come back as null or false, and the text of the last one names the
 * library or symbol asked for, so it is read right after the call that failed.
 */
#include "platform/module.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

TEST(Module, LoadsALibraryAndFindsItsSymbols)
{
    plat::HMODULE libc = plat::LoadLibrary("libc.so.6");
    ASSERT_NE(libc, nullptr) << plat::ModuleLastErrorText();
    // The cast must match strlen's real signature, because the function is called through this
    // pointer below.
    auto* length = reinterpret_cast<size_t (*)(const char*)>(plat::GetProcAddress(libc, "strlen"));
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("EMWIN"), 5u);
    EXPECT_EQ(plat::GetProcAddress(libc, "no_such_symbol_here"), nullptr);
    EXPECT_NE(plat::ModuleLastErrorText().find("no_such_symbol_here"), std::string::npos);
    EXPECT_TRUE(plat::FreeLibrary(libc));
}

TEST(Module, FailuresSayWhy)
{
    EXPECT_EQ(plat::LoadLibrary("libno-such-library.so"), nullptr);
    EXPECT_NE(plat::ModuleLastErrorText().find("libno-such-library.so"), std::string::npos);
    EXPECT_EQ(plat::LoadLibrary("/no/such/folder/libx.so"), nullptr);
    EXPECT_EQ(plat::LoadLibrary(""), nullptr);
    EXPECT_EQ(plat::LoadLibrary(nullptr), nullptr);
    EXPECT_EQ(plat::GetProcAddress(nullptr, "strlen"), nullptr);
    EXPECT_FALSE(plat::FreeLibrary(nullptr));
}

} // namespace
