#pragma once
// What both service pages share (the Data Source Service and the
// Demodulator Service page): the service's state as an icon, the Start
// Service and Stop Service buttons, and a 500 ms timer that follows a start
// or stop until the service has settled.
//
// The state is asked for when the page is shown and while the timer runs;
// nothing is polled otherwise, so a change made elsewhere shows the next
// time the page is shown. Painting uses the stored status.
//
// The two pages differ in small rules (ServicePageRules):
// | status                      | Data Source page   | Demodulator page    |
// | 1 stopped                   | stopped            | stopped             |
// | 2, 3 start / stop pending   | pending, timer     | pending, timer      |
// | 4 running                   | running            | running             |
// | 5, 6, 7 continue / pause    | unknown            | pending, no timer   |
// | 256 (cannot be asked)       | unknown            | unknown             |
// | 0 and any other value       | unknown            | stopped             |
// A button press on the Data Source page does nothing while the service is
// not installed; on the Demodulator page it starts the timer, whose first
// tick ends it again when the state cannot be asked. No result of a start
// or stop is shown: the icon shows its effect.
#include "applet/ServiceControl.h"
#include "applet/toolkit/PropertyPage.h"

#include <QPixmap>
#include <QPoint>

#include <array>
#include <cstdint>

enum class ServicePageRules
{
    DataSource,
    Demodulator,
};

struct ServiceStatusIcon
{
    int iconId;        // IDI_SERVICE_*
    bool pendingTimer; // painting it starts the timer
};
ServiceStatusIcon ChooseServiceStatusIcon(ServicePageRules rules, uint32_t status);

class CServicePropertyPage : public CPropertyPage
{
public:
    static constexpr uint32_t kStatusUnknown = 256;
    static constexpr uint32_t kStatusTimerId = 0;
    static constexpr uint32_t kStatusTimerPeriodMs = 500;
    static constexpr int kIconSize = 32;

    uint32_t GetStatus() const { return m_status; }
    bool IsStatusTimerRunning() const { return m_bTimerRunning; }
    // The icon the stored status shows, and the one painted last (0 before
    // the first paint).
    int StatusIconId() const { return ChooseServiceStatusIcon(m_rules, m_status).iconId; }
    int PaintedIconId() const { return m_paintedIcon; }
    QPoint IconPosition() const { return m_iconPosition; }

protected:
    CServicePropertyPage(int templateId, ServicePageRules rules, int serviceNameId, int startId,
                         int stopId);
    CServicePropertyPage(const DialogResource& indirect, ServicePageRules rules, int serviceNameId,
                         int startId, int stopId);

    void BuildMessageMap() override;
    void OnShowWindow(bool show) override;
    void OnPaint(QPainter& painter) override;
    void OnTimer(uint32_t id) override;

    void OnStartService();
    void OnStopService();

    CServiceControl m_serviceControl;
    uint32_t m_status = 2;
    bool m_bTimerRunning = false;
    std::array<QPixmap, 4> m_icons; // running, stopped, pending, unknown
    QPoint m_iconPosition;

private:
    void ApplyButtonRule();
    void StartStatusTimer();
    void UpdateIconPosition();
    void InitStatusMembers(int serviceNameId);
    const QPixmap& IconPixmap(int iconId) const;

    ServicePageRules m_rules;
    int m_startId;
    int m_stopId;
    int m_paintedIcon = 0;
};
