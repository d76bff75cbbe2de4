#include "platform/QuitSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kaviplex {
namespace {

constexpr int quitSignals[] = {SIGTERM, SIGINT};

// Written by the handler, read on the main thread; -1 while no object listens.
int signalPipe[2] = {-1, -1};

void handOver(int signal) {
    const int savedErrno = errno;  // the interrupted code may be about to read it
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = write(signalPipe[1], &number, 1);
    errno = savedErrno;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return;  // the signals keep their default: ending the process at once
    }
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readSignal);
    struct sigaction action {};
    action.sa_handler = handOver;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int signal : quitSignals)
        sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    if (signalPipe[0] < 0)
        return;
    for (int signal : quitSignals)
        ::signal(signal, SIG_DFL);
    delete notifier_;
    close(signalPipe[0]);
    close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void QuitSignals::readSignal() {
    unsigned char number = 0;
    while (read(signalPipe[0], &number, 1) == 1)
        Q_EMIT quitRequested(number);
}

}  // namespace kaviplex
