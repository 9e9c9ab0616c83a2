/*
 * Looks up strings, icons and dialog templates by id in the tables of the current application
 * object, and shows modal warnings. The lookups go through Table() and scan in order, so the first
 * entry with an id wins, and having no application object counts as an unknown id. The pixmap and
 * icon loaders build on AfxLoadIconHandle.
 */
#include "applet/toolkit/Afx.h"
#include "applet/toolkit/WinApp.h"

#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QSvgRenderer>

namespace
{

const ResourceTable* Table()
{
    const CWinApp* app = AfxGetApp();
    return app != nullptr ? &app->Resources() : nullptr;
}

} // namespace

QString AfxLoadString(int id)
{
    if (const ResourceTable* table = Table())
    {
        for (const StringResource& s : table->strings)
        {
            if (s.id == id)
            {
                return QString::fromUtf8(s.text);
            }
        }
    }
    return {};
}

HICON AfxLoadIconHandle(int id)
{
    if (const ResourceTable* table = Table())
    {
        for (const IconResource& icon : table->icons)
        {
            if (icon.id == id)
            {
                // The handle is the address of the table entry itself, so it is valid only as long
                // as the application's icon table.
                return &icon;
            }
        }
    }
    return nullptr;
}

QPixmap AfxLoadIconPixmap(int id, int size)
{
    const HICON icon = AfxLoadIconHandle(id);
    if (icon == nullptr || size <= 0)
    {
        return {};
    }
    QSvgRenderer renderer{QString::fromUtf8(icon->path)};
    if (!renderer.isValid())
    {
        return {};
    }
    QPixmap pixmap(size, size);
    // A new pixmap starts with undefined pixels; without this, areas the SVG leaves open would
    // show garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

QIcon AfxLoadIcon(int id)
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128})
    {
        const QPixmap pixmap = AfxLoadIconPixmap(id, size);
        if (pixmap.isNull())
        {
            // One size that cannot be drawn gives a null icon, not a partly filled one.
            return {};
        }
        icon.addPixmap(pixmap);
    }
    return icon;
}

const DialogResource* AfxFindDialog(int id)
{
    if (const ResourceTable* table = Table())
    {
        for (const DialogResource& d : table->dialogs)
        {
            if (d.id == id)
            {
                return &d;
            }
        }
    }
    return nullptr;
}

void AfxMessageBox(const QString& text)
{
    QWidget* owner = QApplication::activeWindow();
    const CWinApp* app = AfxGetApp();
    QString title = owner != nullptr ? owner->windowTitle() : QString();
    // Reached both without an active window and when that window has no title.
    if (title.isEmpty() && app != nullptr)
    {
        title = QString::fromUtf8(app->AppName());
    }
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, owner);
    box.exec();
}
