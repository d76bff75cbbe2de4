#pragma once
// Ends the program on SIGTERM and SIGINT as "Quit Kaviplex" does. The signal
// handler only writes a byte into a pipe; the main thread reads it from its
// event loop and reports quitRequested, so the tear-down runs there (the
// desktop portal's session closed, the one-instance name or lock given up)
// under the same time limit as Quit. Each handler runs once: a second signal
// while quitting ends the process at once, as the system's default does.
// One object per process, made after the QApplication.
#include <QObject>

class QSocketNotifier;

namespace kaviplex {

class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;  // the default handlers again
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

Q_SIGNALS:
    void quitRequested(int signal);

private:
    void readSignal();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kaviplex
