/*
 * Keeps a command menu entirely inside a Qt menu: an appended item stores its id on its QAction,
 * the position queries read the menu's action list back, and triggering an item passes its id to
 * the handler.
 */
#include "applet/toolkit/Menu.h"
#include "applet/toolkit/Afx.h"

#include <QAction>
#include <QMenu>

bool CMenu::AppendMenu(uint32_t flags, uint32_t id, const QString& text)
{
    if (flags == MF_SEPARATOR)
    {
        m_menu.addSeparator();
        return true;
    }
    if (flags != MF_STRING || text.isEmpty())
    {
        return false;
    }
    QAction* action = m_menu.addAction(text);
    action->setData(id);
    QObject::connect(action, &QAction::triggered, &m_menu, [handler = m_onCommand, id] { handler(id); });
    return true;
}

int CMenu::GetMenuItemCount() const
{
    // Separators count as well, so a command, a separator and a command give 3.
    return static_cast<int>(m_menu.actions().size());
}

uint32_t CMenu::GetMenuItemID(int position) const
{
    const QList<QAction*> actions = m_menu.actions();
    if (position < 0 || position >= actions.size())
    {
        return 0xFFFFFFFFu;
    }
    return actions[position]->isSeparator() ? 0 : actions[position]->data().toUInt();
}

QString CMenu::GetMenuString(int position) const
{
    const QList<QAction*> actions = m_menu.actions();
    if (position < 0 || position >= actions.size())
    {
        return {};
    }
    return actions[position]->text();
}
