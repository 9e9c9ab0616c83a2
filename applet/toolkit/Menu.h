#pragma once
// A window's menu of commands (CMenu), shown through a Qt menu. Choosing an
// item hands its command id to the window's handler (WM_SYSCOMMAND for the
// system menu).
#include <QString>

#include <cstdint>
#include <functional>

class QMenu;

class CMenu
{
public:
    CMenu(QMenu& menu, std::function<void(uint32_t)> onCommand)
        : m_menu(menu), m_onCommand(std::move(onCommand))
    {
    }

    // MF_STRING with its id and text ('&' marks the access key), or
    // MF_SEPARATOR. False for other flags or an empty text.
    bool AppendMenu(uint32_t flags, uint32_t id = 0, const QString& text = {});
    int GetMenuItemCount() const;
    // The item's command id; 0 for a separator, 0xFFFFFFFF past the end.
    uint32_t GetMenuItemID(int position) const;
    QString GetMenuString(int position) const;

    QMenu& Menu() { return m_menu; }

private:
    QMenu& m_menu;
    std::function<void(uint32_t)> m_onCommand;
};
