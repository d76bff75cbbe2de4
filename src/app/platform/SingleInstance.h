#pragma once
// One program per user session. The first launch owns the application id as
// its name on the session bus and serves two calls there, ShowSearchPanel and
// ToggleSearchPanel; a later launch finds the name taken, asks the running
// program to show its search panel (or, run as "Kaviplex --toggle", to open
// or close it) and ends. Without a session bus a lock file in the runtime
// folder ($XDG_RUNTIME_DIR) keeps the first launch alone instead, and a later
// one just ends. The name or the lock is held until the process ends.
//
// The same object shows, as read-only properties, what the program shows:
// whether the search panel is visible, the program's visible windows and the
// one with the keyboard focus, by their object names. Scripts and the
// end-to-end tests read them where no tool can look at the screen (Weston).
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace kaviplex {

class SingleInstance : public QObject {
    Q_OBJECT
    // Qt looks a property's interface up here, not in the one the object is
    // registered with; the build names the application id.
    Q_CLASSINFO("D-Bus Interface", KAVIPLEX_APPLICATION_ID)
    Q_PROPERTY(bool PanelVisible READ panelVisible)
    Q_PROPERTY(QStringList VisibleWindows READ visibleWindows)
    Q_PROPERTY(QString FocusWindow READ focusWindow)

public:
    // What a later launch asks of the running program.
    enum class Request { showSearchPanel, toggleSearchPanel };

    enum class Claim {
        first,  // this launch is the program
        handedOver,  // another launch runs and now shows its search panel
        alreadyRuns  // another launch runs and was not asked, or did not answer
    };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // Decides which launch this is; needs the QCoreApplication. A launch that
    // can neither reach the bus nor take the lock counts as the first: a
    // second tray icon is better than no program.
    Claim claim(Request request = Request::showSearchPanel);
    // Why the running program could not be asked, after alreadyRuns; empty
    // when there is no session bus to ask it on.
    QString problem() const { return problem_; }

    // The lock file used without a session bus.
    static QString lockPath();
    // The object path of the exported call: the id with its dots as slashes.
    static QString objectPath();

    // Answers PanelVisible; false while unset.
    std::function<bool()> isPanelVisible;
    bool panelVisible() const { return isPanelVisible && isPanelVisible(); }
    QStringList visibleWindows() const;
    QString focusWindow() const;

public slots:
    // The exported calls, named as D-Bus names methods; their interface is
    // the application id.
    Q_SCRIPTABLE void ShowSearchPanel();
    // The token, when the caller has one, lets the panel take the keyboard
    // on Wayland; empty without.
    Q_SCRIPTABLE void ToggleSearchPanel(const QString& activationToken);

signals:
    // Another launch asked for the search panel.
    void showSearchPanelRequested();
    // "Kaviplex --toggle" asked to open or close it.
    void toggleSearchPanelRequested(const QString& activationToken);

private:
    Claim claimName(Request request);
    Claim claimLock();

    int lockFile_ = -1;
    QString problem_;
};

}  // namespace kaviplex
