/*
 * Gives a window its controls, timers and notifications by numeric id on top of Qt.
 * CreateFromTemplate lets the template's build function make the controls and then calls
 * BuildMessageMap, whose Map functions look those controls up and connect handlers to them. Timers
 * are kept as a map from the window's ids to Qt's, which DispatchTimer searches backwards when Qt
 * reports one.
 */
#include "applet/toolkit/Wnd.h"
#include "applet/toolkit/DataExchange.h"
#include "applet/toolkit/DialogTemplate.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>
#include <cstdint>

CWnd::~CWnd() = default;

QWidget* CWnd::GetDlgItem(int id) const
{
    const auto it = m_controls.find(id);
    // The map holds QPointers, so a control that has been deleted also gives null.
    return it != m_controls.end() ? it->second.data() : nullptr;
}

void CWnd::SetDlgItemText(int id, const QString& text)
{
    QWidget* control = GetDlgItem(id);
    // An unknown id gives a null control; qobject_cast passes null through, so nothing happens.
    if (auto* edit = qobject_cast<QLineEdit*>(control))
    {
        edit->setText(text);
    }
    else if (auto* label = qobject_cast<QLabel*>(control))
    {
        label->setText(text);
    }
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
    {
        button->setText(text);
    }
}

QString CWnd::GetDlgItemText(int id) const
{
    QWidget* control = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
    {
        return edit->text();
    }
    if (auto* label = qobject_cast<QLabel*>(control))
    {
        return label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control))
    {
        return button->text();
    }
    if (auto* list = qobject_cast<QComboBox*>(control))
    {
        return list->currentText();
    }
    return {};
}

bool CWnd::UpdateData(bool saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    try
    {
        // A CUserException skips the exchanges still to come, but members already stored by
        // earlier ones keep their new values.
        DoDataExchange(&dx);
    }
    catch (const CUserException&)
    {
        return false;
    }
    return true;
}

bool CWnd::SetTimer(uint32_t id, uint32_t elapseMs)
{
    // Without this the previous Qt timer would keep running with no entry left to stop it by.
    KillTimer(id);
    // Qt takes a signed int, so longer periods are capped: 3000000000 ms becomes 2147483647
    // instead of turning negative.
    const int qtId = Window().startTimer(static_cast<int>(std::min<uint32_t>(elapseMs, INT32_MAX)));
    if (qtId == 0)
    {
        return false;
    }
    m_timers[id] = qtId;
    return true;
}

bool CWnd::KillTimer(uint32_t id)
{
    const auto it = m_timers.find(id);
    if (it == m_timers.end())
    {
        return false;
    }
    Window().killTimer(it->second);
    m_timers.erase(it);
    return true;
}

bool CWnd::IsTimerSet(uint32_t id) const
{
    return m_timers.count(id) != 0;
}

void CWnd::RegisterControl(int id, QWidget* control)
{
    // Registering an id again replaces the earlier entry, so only the latest control is found.
    m_controls[id] = control;
}

void CWnd::DoDataExchange(CDataExchange*) {}
void CWnd::OnTimer(uint32_t) {}
void CWnd::OnPaint(QPainter&) {}
void CWnd::OnShowWindow(bool) {}
void CWnd::OnClose() {}
void CWnd::BuildMessageMap() {}

void CWnd::MapEditChange(int id, std::function<void()> handler)
{
    if (auto* edit = GetDlgItemAs<QLineEdit>(id))
    {
        QObject::connect(edit, &QLineEdit::textEdited, &Window(),
                         [handler = std::move(handler)](const QString&) { handler(); });
    }
}

void CWnd::MapSelChange(int id, std::function<void()> handler)
{
    if (auto* list = GetDlgItemAs<QComboBox>(id))
    {
        // Qt sends activated for a user's choice only, including picking the current entry again.
        QObject::connect(list, &QComboBox::activated, &Window(),
                         [handler = std::move(handler)](int) { handler(); });
    }
}

void CWnd::MapClicked(int id, std::function<void()> handler)
{
    if (auto* button = GetDlgItemAs<QAbstractButton>(id))
    {
        QObject::connect(button, &QAbstractButton::clicked, &Window(),
                         [handler = std::move(handler)](bool) { handler(); });
    }
}

QString CWnd::CreateFromTemplate(int templateId)
{
    const DialogResource* resource = AfxFindDialog(templateId);
    return resource != nullptr ? CreateFromTemplate(*resource) : QString();
}

QString CWnd::CreateFromTemplate(const DialogResource& resource)
{
    CDialogTemplate dialog(*this, Window());
    if (resource.build != nullptr)
    {
        resource.build(dialog);
    }
    // Must follow the build: the Map functions connect nothing when the control does not exist
    // yet.
    BuildMessageMap();
    return QString::fromUtf8(resource.caption != nullptr ? resource.caption : "");
}

bool CWnd::DispatchTimer(int qtTimerId)
{
    for (const auto& [id, qtId] : m_timers)
    {
        if (qtId == qtTimerId)
        {
            const uint32_t ours = id; // OnTimer may kill it, and so end this entry
            OnTimer(ours);
            // Leaves the loop at once, because OnTimer may have changed m_timers and the iterator
            // may be gone.
            return true;
        }
    }
    return false;
}

void CWnd::DispatchPaint()
{
    // Qt allows painting on a widget only during its paint event; CWndOf calls this after the
    // widget has drawn itself, so OnPaint draws on top.
    QPainter painter(&Window());
    OnPaint(painter);
}
