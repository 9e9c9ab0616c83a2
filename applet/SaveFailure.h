#pragma once
// Telling the user that settings could not be saved: which value (or key)
// failed and why, in a message box. The pages stay modified after such a
// message, so the user can put the cause right and apply again.
#include "Ravlin/ConfigGroup.h"

#include <QString>

#include <cstdint>
#include <string>

// Why a registry call failed, for a message: the store's own text (naming
// the file and the cause) when it has one, else the status number.
QString RegistryFailureReason(int32_t status);

// Says what failed in a save of the group at keyPath; what names the
// settings ("demodulator service", ...) for a key that cannot be opened.
void ReportSaveFailure(const QString& what, const std::string& keyPath,
                       const ConfigSaveFailure& failure);

// Saves the group, creating its key when missing; false, after saying why,
// when anything could not be written.
template <typename Record> bool SaveGroupOrSay(CConfigGroup<Record>& group, const QString& what)
{
    ConfigSaveFailure failure;
    if (group.Save(true, &failure) == 0)
    {
        return true;
    }
    ReportSaveFailure(what, group.KeyPath(), failure);
    return false;
}
