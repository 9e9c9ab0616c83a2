#pragma once
// What dialogs, property pages and the property sheet share (CWnd): controls
// found by their resource ids, dialog data exchange, timers by id, and the
// message-map hooks for the notifications the pages handle.
//
// The class is not a widget itself: CWndOf<QtWidget> (below) joins it to a
// Qt widget class and feeds the Qt events (timer, paint, show, hide) to the
// virtual handlers here, so a page overrides OnTimer or OnPaint as it would
// handle WM_TIMER or WM_PAINT (and OnClose as WM_CLOSE).
//
// Notifications (the message map):
// - MapEditChange (EN_CHANGE): the user changed an edit's text (typing,
//   pasting, cutting). Texts the program sets do not notify, so filling the
//   controls never marks a page modified.
// - MapSelChange (CBN_SELCHANGE): the user chose an entry of a list.
// - MapClicked (BN_CLICKED): a button or check box was clicked.
// Timers (SetTimer): one per id and window, periodic; setting an id that runs
// restarts it with the new period. They stop with their window.
#include "applet/toolkit/Afx.h"

#include <QCloseEvent>
#include <QPointer>
#include <QTimerEvent>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>

class CDataExchange;
class QPainter;

class CWnd
{
public:
    virtual ~CWnd();

    // The control with this resource id, or null.
    QWidget* GetDlgItem(int id) const;
    template <typename Control> Control* GetDlgItemAs(int id) const
    {
        return qobject_cast<Control*>(GetDlgItem(id));
    }
    void SetDlgItemText(int id, const QString& text);
    QString GetDlgItemText(int id) const;

    // Moves values between the members and the controls through
    // DoDataExchange; with saveAndValidate a refused entry shows its message,
    // keeps the focus in its control and makes this false.
    bool UpdateData(bool saveAndValidate = true);

    bool SetTimer(uint32_t id, uint32_t elapseMs);
    bool KillTimer(uint32_t id);
    bool IsTimerSet(uint32_t id) const;

    // The window's own Qt widget.
    virtual QWidget& Window() = 0;
    const QWidget& Window() const { return const_cast<CWnd*>(this)->Window(); }

    // Records a control made for the window's template under its id.
    void RegisterControl(int id, QWidget* control);

protected:
    CWnd() = default;

    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnTimer(uint32_t id);
    virtual void OnPaint(QPainter& painter);
    virtual void OnShowWindow(bool show);
    // WM_CLOSE: the window is asked to close (Qt's close request). The
    // default handling follows when this returns.
    virtual void OnClose();

    // Called once the template's controls exist, before OnInitDialog.
    virtual void BuildMessageMap();
    void MapEditChange(int id, std::function<void()> handler);
    void MapSelChange(int id, std::function<void()> handler);
    void MapClicked(int id, std::function<void()> handler);

    // Builds the controls of dialog template templateId into Window() and
    // then the message map. The template's caption, or empty when there is
    // no such template.
    QString CreateFromTemplate(int templateId);
    // The same from a template held by the caller (a dialog template in
    // memory) rather than one of the application's resources.
    QString CreateFromTemplate(const DialogResource& resource);

    // For CWndOf's event handlers. True when the Qt timer was one of this
    // window's.
    bool DispatchTimer(int qtTimerId);
    void DispatchPaint();

private:
    std::map<int, QPointer<QWidget>> m_controls;
    std::map<uint32_t, int> m_timers; // our id -> Qt's timer id
};

// A Qt widget class with the handlers of CWnd fed from its events: the
// base of the toolkit's dialogs, pages and sheets.
template <typename QtWidget> class CWndOf : public QtWidget, public CWnd
{
public:
    using QtWidget::QtWidget;

    QWidget& Window() override { return *this; }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        if (!DispatchTimer(event->timerId()))
        {
            QtWidget::timerEvent(event);
        }
    }
    void paintEvent(QPaintEvent* event) override
    {
        QtWidget::paintEvent(event);
        DispatchPaint();
    }
    void showEvent(QShowEvent* event) override
    {
        QtWidget::showEvent(event);
        OnShowWindow(true);
    }
    void hideEvent(QHideEvent* event) override
    {
        QtWidget::hideEvent(event);
        OnShowWindow(false);
    }
    void closeEvent(QCloseEvent* event) override
    {
        OnClose();
        QtWidget::closeEvent(event);
    }
};
