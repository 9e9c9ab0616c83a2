/*
 * Helpers that each build a key object for one call from a full path, so a test keeps no key
 * between a write and the read that checks it. The readers turn a key that does not open and a
 * value that cannot be read into the same nullopt. The writers create the key when needed and drop
 * the results, so a failed write shows up in a later read. StoreShippedConfig fills the whole
 * store and belongs before single writes that must last.
 */
#pragma once
// Reading and writing single registry values from the applet's tests, below
// the version key the sheet works in.
#include "source/RegistryKey.h"
#include "tests/support/ShippedConfig.h"
#include "tests/support/TempRegistry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace applettest
{

// Must stay above the paths built from it: inline variables are initialised in the order of their
// definitions here, and the others copy this text at that time.
inline const std::string kVersionKey = "SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002";
inline const std::string kDataSourceKey = kVersionKey + "\\Data Source";
inline const std::string kDeviceNamesKey = kDataSourceKey + "\\Device Names";
inline const std::string kDataSourceClientKey = kVersionKey + "\\Data Source Client";
inline const std::string kBitProcessorKey = kVersionKey + "\\Bit Processor";
inline const std::string kFskDemodKey = kVersionKey + "\\FSK Demod";
inline const std::string kOqpskDemodKey = kVersionKey + "\\OQPSK Demod";
inline const std::string kFskSymbolTrackKey = kVersionKey + "\\FSK Symbol Track";
inline const std::string kOqpskSymbolTrackKey = kVersionKey + "\\OQPSK Symbol Track";

// A stored 0 comes back as an optional holding 0, which differs from nullopt for a missing value.
inline std::optional<uint32_t> ReadDword(const std::string& path, const char* name)
{
    CRegistryKey key;
    key.SetPath(path.c_str());
    uint32_t value = 0;
    if (key.Open() != 0 || key.GetDword(name, value) != 0)
    {
        return std::nullopt;
    }
    return value;
}

inline std::optional<std::string> ReadText(const std::string& path, const char* name)
{
    CRegistryKey key;
    key.SetPath(path.c_str());
    char text[1024] = {};
    uint32_t size = sizeof text;
    if (key.Open() != 0 || key.GetString(name, text, size) != 0)
    {
        return std::nullopt;
    }
    // The copy ends at the first zero byte. An empty stored text gives an empty string, not
    // nullopt.
    return std::string(text);
}

inline std::optional<double> ReadDouble(const std::string& path, const char* name)
{
    CRegistryKey key;
    key.SetPath(path.c_str());
    double value = 0.0;
    if (key.Open() != 0 || key.GetDouble(name, value) != 0)
    {
        return std::nullopt;
    }
    return value;
}

inline void WriteDouble(const std::string& path, const char* name, double value)
{
    CRegistryKey key;
    key.OpenOrCreate(path.c_str());
    key.SetDouble(name, value);
}

inline void WriteDword(const std::string& path, const char* name, uint32_t value)
{
    CRegistryKey key;
    key.OpenOrCreate(path.c_str());
    key.SetDword(name, value);
}

inline void WriteText(const std::string& path, const char* name, const std::string& value)
{
    CRegistryKey key;
    key.OpenOrCreate(path.c_str());
    key.SetString(name, value.c_str());
}

// A station's settings: the shipped configuration config/NAME as the
// registry file, rewritten once in the store's own form (its comments gone)
// so that a later write of an unchanged value writes nothing.
inline void StoreShippedConfig(const emwin_test::TempRegistry& registry, const std::string& name)
{
    std::ifstream file(testsupport::ShippedConfigPath(name));
    std::stringstream text;
    text << file.rdbuf();
    // A file that cannot be opened also ends up as empty text and is caught here. The assertion
    // leaves this function alone; the calling test runs on unless it checks for the failure.
    ASSERT_FALSE(text.str().empty()) << name;
    registry.Write(text.str());
    CRegistryKey key;
    key.OpenOrCreate(kVersionKey.c_str());
    uint32_t testPoint = 0;
    key.GetDword("TestPoint", testPoint);
    // Writes back the value just read, so the setting stays the same while the store saves the
    // file in its own form.
    key.SetDword("TestPoint", testPoint);
}

} // namespace applettest
