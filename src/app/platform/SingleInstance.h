#pragma once
// One program per user session. The first launch owns the application id as
// its name on the session bus and serves one call there, ShowSearchPanel; a
// later launch finds the name taken, asks the running program to show its
// search panel and ends. Without a session bus a lock file in the runtime
// folder ($XDG_RUNTIME_DIR) keeps the first launch alone instead, and a later
// one just ends. The name or the lock is held until the process ends.
#include <QObject>
#include <QString>

namespace kaviplex {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        first,       // this launch is the program
        handedOver,  // another launch runs and now shows its search panel
        alreadyRuns  // another launch runs and was not asked, or did not answer
    };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // Decides which launch this is; needs the QCoreApplication. A launch that
    // can neither reach the bus nor take the lock counts as the first: a
    // second tray icon is better than no program.
    Claim claim();
    // Why the running program could not be asked, after alreadyRuns; empty
    // when there is no session bus to ask it on.
    QString problem() const { return problem_; }

    // The lock file used without a session bus.
    static QString lockPath();
    // The object path of the exported call: the id with its dots as slashes.
    static QString objectPath();

public slots:
    // The exported call, named as D-Bus names methods; its interface is the
    // application id.
    Q_SCRIPTABLE void ShowSearchPanel();

signals:
    // Another launch asked for the search panel.
    void showSearchPanelRequested();

private:
    Claim claimName();
    Claim claimLock();

    int lockFile_ = -1;
    QString problem_;
};

}  // namespace kaviplex
