#pragma once
// Driving real widgets from the applet's tests: waiting while Qt runs,
// answering the modal dialogs the code under test opens, typing, and saving
// screenshots under the build folder.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace applettest
{

// Runs Qt's event loop until condition holds; false after timeoutMs.
inline bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// Lets pending events (paints, timers due now) run.
inline void Pump(int ms = 50)
{
    QTest::qWait(ms);
}

// Hands every modal dialog that appears while the object lives to the
// handler, once; the handler closes it (or the test hangs in its loop).
// Looks every 20 ms, also inside the nested loops that modal dialogs run.
class ModalWatcher
{
public:
    explicit ModalWatcher(std::function<void(QWidget*)> handler) : m_handler(std::move(handler))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_timer.start();
    }

private:
    void Look()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || m_seen.count(modal) != 0)
        {
            return;
        }
        m_seen.insert(modal);
        m_handler(modal);
    }

    std::function<void(QWidget*)> m_handler;
    std::set<QWidget*> m_seen;
    QTimer m_timer;
};

// Answers message boxes with OK and keeps their texts.
class MessageBoxes
{
public:
    MessageBoxes()
        : m_watcher([this](QWidget* w) {
              if (auto* box = qobject_cast<QMessageBox*>(w))
              {
                  texts.push_back(box->text().toStdString());
                  box->accept();
              }
          })
    {
    }

    std::vector<std::string> texts;

private:
    ModalWatcher m_watcher;
};

// Replaces an edit's text as a user would: select all, type.
inline void TypeInto(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Saves what the widget shows as screenshots/NAME.png in the build folder;
// the path, or "" when it could not be written.
inline std::string SaveScreenshot(QWidget& widget, const std::string& name)
{
    QDir().mkpath(QStringLiteral(EMWIN_SCREENSHOT_DIR));
    const QString path = QStringLiteral(EMWIN_SCREENSHOT_DIR "/%1.png").arg(QString::fromStdString(name));
    return widget.grab().save(path) ? path.toStdString() : std::string();
}

} // namespace applettest
