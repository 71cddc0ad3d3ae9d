#pragma once

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>

namespace brevanta::gui::test {

// An X server (Xvfb) of a test's own, on the first free display from BREVANTA_XVFB_DISPLAY
// (90 unless set), ended with the object.
class XServer {
  public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() { Stop(); }

    static bool Installed() { return !QStandardPaths::findExecutable("Xvfb").isEmpty(); }

    // Starts it with these screens ("-screen N WxHxD" each); false when none could start.
    bool Start(const QStringList& screens) {
        const int first = qEnvironmentVariableIsSet("BREVANTA_XVFB_DISPLAY")
                              ? qEnvironmentVariableIntValue("BREVANTA_XVFB_DISPLAY")
                              : 90;
        for (int number = first; number < first + 10 && m_display.isEmpty(); ++number) {
            const QString socket = QString("/tmp/.X11-unix/X%1").arg(number);
            if (QFile::exists(QString("/tmp/.X%1-lock").arg(number)) || QFile::exists(socket)) {
                continue;
            }
            // -noreset: a server that resets when its last client leaves may be met mid-reset.
            m_server.start(
                QStandardPaths::findExecutable("Xvfb"),
                QStringList{QString(":%1").arg(number), "-noreset", "-nolisten", "tcp"} + screens);
            const bool ready = QTest::qWaitFor(
                [&] {
                    if (m_server.state() == QProcess::NotRunning) {
                        return true;
                    }
                    QLocalSocket probe;
                    probe.connectToServer(socket);
                    return probe.waitForConnected(100);
                },
                20000);
            if (ready && m_server.state() == QProcess::Running) {
                m_display = QString(":%1").arg(number);
            } else {
                Stop();
            }
        }
        return !m_display.isEmpty();
    }

    // ":N", or empty before it started.
    const QString& Display() const { return m_display; }

  private:
    void Stop() {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000)) {
                m_server.kill();
                m_server.waitForFinished();
            }
        }
    }

    QProcess m_server;
    QString m_display;
};

}  // namespace brevanta::gui::test
