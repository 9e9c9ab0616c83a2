/*
 * Shows one service's state on a property page and lets the user start or stop it. OnShowWindow
 * and OnTimer refresh the stored m_status through m_serviceControl; ApplyButtonRule derives the
 * buttons from it and OnPaint the icon. Painting a pending state or pressing a button starts the
 * timer, and OnTimer ends it once the state has settled.
 */
#include "applet/ServicePropertyPage.h"
#include "applet/resource.h"

#include "platform/service.h"

#include <QPainter>

namespace
{
// Same order as m_icons: IconPixmap finds an id here and returns the pixmap at that index. The
// unknown icon must stay last, as it is the fallback for an id not found.
constexpr std::array<int, 4> kIconIds = {IDI_SERVICE_RUNNING, IDI_SERVICE_STOPPED,
                                         IDI_SERVICE_PENDING, IDI_SERVICE_UNKNOWN};
}

ServiceStatusIcon ChooseServiceStatusIcon(ServicePageRules rules, uint32_t status)
{
    const bool demodulator = rules == ServicePageRules::Demodulator;
    switch (status)
    {
    case plat::SERVICE_STOPPED:
        return {IDI_SERVICE_STOPPED, false};
    case plat::SERVICE_START_PENDING:
    case plat::SERVICE_STOP_PENDING:
        return {IDI_SERVICE_PENDING, true};
    case plat::SERVICE_RUNNING:
        return {IDI_SERVICE_RUNNING, false};
    case plat::SERVICE_CONTINUE_PENDING:
    case plat::SERVICE_PAUSE_PENDING:
    case plat::SERVICE_PAUSED:
        return {demodulator ? IDI_SERVICE_PENDING : IDI_SERVICE_UNKNOWN, false};
    case CServicePropertyPage::kStatusUnknown:
        return {IDI_SERVICE_UNKNOWN, false};
    default:
        return {demodulator ? IDI_SERVICE_STOPPED : IDI_SERVICE_UNKNOWN, false};
    }
}

CServicePropertyPage::CServicePropertyPage(int templateId, ServicePageRules rules,
                                           int serviceNameId, int startId, int stopId)
    : CPropertyPage(templateId), m_rules(rules), m_startId(startId), m_stopId(stopId)
{
    InitStatusMembers(serviceNameId);
}

CServicePropertyPage::CServicePropertyPage(const DialogResource& indirect, ServicePageRules rules,
                                           int serviceNameId, int startId, int stopId)
    : CPropertyPage(indirect), m_rules(rules), m_startId(startId), m_stopId(stopId)
{
    InitStatusMembers(serviceNameId);
}

void CServicePropertyPage::InitStatusMembers(int serviceNameId)
{
    m_serviceControl.SetName(AfxLoadString(serviceNameId).toStdString());
    const qreal ratio = devicePixelRatioF();
    for (size_t i = 0; i < m_icons.size(); ++i)
    {
        // Loaded in device pixels and then marked with the ratio, so the icon keeps its logical
        // size: at ratio 1.5, 48 pixels are loaded and drawn as 32.
        m_icons[i] = AfxLoadIconPixmap(kIconIds[i], static_cast<int>(kIconSize * ratio));
        m_icons[i].setDevicePixelRatio(ratio);
    }
}

void CServicePropertyPage::BuildMessageMap()
{
    MapClicked(m_startId, [this] { OnStartService(); });
    MapClicked(m_stopId, [this] { OnStopService(); });
}

void CServicePropertyPage::ApplyButtonRule()
{
    // Start is enabled in every state but running, Stop in running alone; a button that the
    // template lacks is skipped.
    const bool running = m_status == plat::SERVICE_RUNNING;
    if (QWidget* start = GetDlgItem(m_startId))
    {
        start->setEnabled(!running);
    }
    if (QWidget* stop = GetDlgItem(m_stopId))
    {
        stop->setEnabled(running);
    }
}

void CServicePropertyPage::StartStatusTimer()
{
    if (!m_bTimerRunning)
    {
        // The flag holds SetTimer's result, so a failed attempt can be repeated, while repaints
        // during a running timer do not restart its period.
        m_bTimerRunning = SetTimer(kStatusTimerId, kStatusTimerPeriodMs);
    }
}

const QPixmap& CServicePropertyPage::IconPixmap(int iconId) const
{
    for (size_t i = 0; i < kIconIds.size(); ++i)
    {
        if (kIconIds[i] == iconId)
        {
            return m_icons[i];
        }
    }
    return m_icons.back();
}

void CServicePropertyPage::UpdateIconPosition()
{
    if (const QWidget* anchor = GetDlgItem(IDC_ICON_ANCHOR))
    {
        // The anchor may sit inside another widget, so its corner is converted to page
        // coordinates, in which OnPaint draws.
        m_iconPosition = anchor->mapTo(this, QPoint(0, 0));
    }
}

void CServicePropertyPage::OnShowWindow(bool show)
{
    if (!show)
    {
        return;
    }
    UpdateIconPosition();
    uint32_t state = 0;
    if (!m_serviceControl.QueryState(state))
    {
        m_status = kStatusUnknown;
        return;
    }
    m_status = state;
    ApplyButtonRule();
}

void CServicePropertyPage::OnPaint(QPainter& painter)
{
    // Layouts move controls when the sheet is resized or the font changes;
    // the icon follows its anchor.
    UpdateIconPosition();
    const ServiceStatusIcon icon = ChooseServiceStatusIcon(m_rules, m_status);
    painter.drawPixmap(m_iconPosition, IconPixmap(icon.iconId));
    m_paintedIcon = icon.iconId;
    if (icon.pendingTimer)
    {
        StartStatusTimer();
    }
}

void CServicePropertyPage::OnTimer(uint32_t id)
{
    if (id != kStatusTimerId)
    {
        CPropertyPage::OnTimer(id);
        return;
    }
    // Kept for comparison, so that buttons and icon are refreshed only on a change. Going from 2
    // to 4 disables Start, enables Stop, repaints and then ends the timer as settled.
    const uint32_t previous = m_status;
    uint32_t state = 0;
    const bool queried = m_serviceControl.QueryState(state);
    if (queried)
    {
        m_status = state;
    }
    if (m_status != previous)
    {
        ApplyButtonRule();
        update();
    }
    // Running and stopped end the timer; pending and paused states keep it going. A failed query
    // ends it on the Demodulator page, while on the Data Source page the stored status decides, so
    // a stored 2 goes on being polled.
    const bool settled = m_status == plat::SERVICE_RUNNING || m_status == plat::SERVICE_STOPPED ||
                         (m_rules == ServicePageRules::Demodulator && !queried);
    if (m_bTimerRunning && settled)
    {
        KillTimer(kStatusTimerId);
        m_bTimerRunning = false;
    }
    CPropertyPage::OnTimer(id);
}

void CServicePropertyPage::OnStartService()
{
    if (m_rules == ServicePageRules::DataSource && !m_serviceControl.IsInstalled())
    {
        return;
    }
    // Start's result is not looked at; the timer's ticks read what came of the request.
    StartStatusTimer();
    m_serviceControl.Start();
}

void CServicePropertyPage::OnStopService()
{
    if (m_rules == ServicePageRules::DataSource && !m_serviceControl.IsInstalled())
    {
        return;
    }
    StartStatusTimer();
    m_serviceControl.Stop();
}
