// The self-pipe behind CloseSignals: async-signal-safe handler, notifier on the read end.
#include "ui/close_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <QSocketNotifier>

#include "base/error.h"

namespace aerolyn::ui {

namespace {

// Turns process signals into closeRequested emissions: the handler queues each signal number as
// one byte, the notifier wakes the event loop, and readPipe emits once per byte. The pipe lives in
// globals because a signal handler is handed no object. It must exist before the handlers go in
// and stay open until they are gone.
int g_pipe[2] = {-1, -1};
constexpr int HandledSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int sig) {
    // write may change errno under the code that was interrupted.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] auto n = ::write(g_pipe[1], &byte, 1);  // full pipe: the request is pending anyway
    errno = saved;
}

}  // namespace

CloseSignals::CloseSignals(QObject* parent) : QObject(parent) {
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Error(std::string("Cannot create the signal pipe. ") + std::strerror(errno));
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CloseSignals::readPipe);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : HandledSignals) ::sigaction(sig, &sa, nullptr);
}

CloseSignals::~CloseSignals() {
    for (int sig : HandledSignals) ::signal(sig, SIG_DFL);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void CloseSignals::readPipe() {
    // SIGTERM is 15, so its byte emits closeRequested(15); the non-blocking read returns -1 once
    // the pipe is empty, which ends the loop.
    unsigned char buf[64];
    ssize_t n;
    while ((n = ::read(g_pipe[0], buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) emit closeRequested(buf[i]);
    }
}

}  // namespace aerolyn::ui
