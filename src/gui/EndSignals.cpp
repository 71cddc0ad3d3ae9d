/*
 * Carries a Unix signal out of its handler and into the Qt event loop. The handler writes the
 * signal number as one byte into a socket pair, and a notifier on the other end reads it and calls
 * m_onEnd. The pair is shared by the whole process, so a second instance finds it open and stays
 * without watching, as do other platforms.
 */
#include "EndSignals.h"

#include <QSocketNotifier>
#include <csignal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace brevanta::gui {

#ifdef Q_OS_UNIX
namespace {

// Written by the handler, read by the event loop: all a handler may safely do.
int g_pipe[2] = {-1, -1};

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

void OnSignal(int signal) {
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(g_pipe[1], &number, 1);
}

}  // namespace

EndSignals::EndSignals(std::function<void(int)> onEnd, QObject* parent)
    : QObject(parent), m_onEnd(std::move(onEnd)) {
    if (g_pipe[0] >= 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        return;
    }
    // A full buffer then drops the byte instead of blocking the program inside the handler.
    fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        if (read(g_pipe[0], &number, 1) == 1 && m_onEnd) {
            m_onEnd(number);
        }
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) {
        sigaction(signal, &action, nullptr);
    }
    m_watching = true;
}

EndSignals::~EndSignals() {
    if (!m_watching) {
        return;
    }
    // Default handling comes back before the sockets close, or a late signal would write to a
    // closed descriptor.
    for (int signal : kSignals) {
        std::signal(signal, SIG_DFL);
    }
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}
#else
EndSignals::EndSignals(std::function<void(int)> onEnd, QObject* parent)
    : QObject(parent), m_onEnd(std::move(onEnd)) {}

EndSignals::~EndSignals() = default;
#endif

}  // namespace brevanta::gui
