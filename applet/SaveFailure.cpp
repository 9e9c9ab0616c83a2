/*
 * Turns a failed save into one message box. The status becomes a reason text; an empty value name
 * means the key itself failed and selects the other message.
 */
#include "applet/SaveFailure.h"
#include "applet/toolkit/Afx.h"

#include "platform/registry.h"

QString RegistryFailureReason(int32_t status)
{
    const std::string text = plat::RegLastErrorText();
    // Other statuses, say 87, ignore the store's text and give "registry error 87".
    if ((status == plat::kErrorAccessDenied || status == plat::kErrorBadDb) && !text.empty())
    {
        return QString::fromStdString(text);
    }
    return QStringLiteral("registry error %1").arg(status);
}

void ReportSaveFailure(const QString& what, const std::string& keyPath,
                       const ConfigSaveFailure& failure)
{
    const QString reason = RegistryFailureReason(failure.status);
    if (failure.value.empty())
    {
        // The multi-argument arg fills the places in one pass, so a "%2" inside a name stays as it
        // is.
        AfxMessageBox(QStringLiteral("The %1 settings could not be saved: the key \"%2\" cannot be "
                                     "opened (%3).")
                          .arg(what, QString::fromStdString(keyPath), reason));
        return;
    }
    AfxMessageBox(QStringLiteral("The setting \"%1\" could not be saved: %2.")
                      .arg(QString::fromStdString(failure.value), reason));
}
