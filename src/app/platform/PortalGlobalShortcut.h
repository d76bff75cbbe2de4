#pragma once
// The global shortcut of a Wayland session: a client of the desktop portal's
// org.freedesktop.portal.GlobalShortcuts interface on the session bus. It
// creates a session, asks which shortcuts the desktop already keeps for this
// program (ListShortcuts) and binds ours (BindShortcuts, with the configured
// shortcut as the preferred trigger) only when it is missing, so the
// desktop's confirmation dialog does not come at every launch. The desktop
// may bind another trigger or let the user choose; its own description of
// the trigger in force is kept word for word. Each step is a portal request
// whose answer arrives later as the Response signal of its request object.
// The portal's Activated signal for our shortcut emits activated(), with the
// activation token the desktop gave. A new shortcut closes the session and
// binds in a new one. The session is closed when this object goes.
#include "GlobalShortcut.h"

#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QList>
#include <QVariantMap>

namespace kaviplex {

// One shortcut as the portal passes it: its id and a dictionary of
// properties ("description", "preferred_trigger", "trigger_description").
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

class PortalGlobalShortcut : public GlobalShortcut, protected QDBusContext {
    Q_OBJECT
public:
    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* objectPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* interface = "org.freedesktop.portal.GlobalShortcuts";
    static constexpr const char* shortcutId = "toggle-search-panel";
    static constexpr const char* shortcutDescription = "Open or close the Kaviplex search panel";
    static constexpr const char* cancelledText = "the desktop's dialog was cancelled";
    static constexpr const char* endedText = "the desktop portal ended the request";
    static constexpr const char* notBoundText = "the desktop bound no trigger for it";
    static constexpr const char* closedText = "the desktop portal closed the session";
    static constexpr const char* waitingNote = "waiting for the desktop";
    static constexpr const char* cancelledNote = "the desktop's dialog was cancelled";
    static constexpr const char* refusedNote = "not given by the desktop";
    static constexpr const char* lostNote = "not in force";
    // How long the launch waits for the portal to say whether it offers the
    // interface: it may have to start first.
    static constexpr int versionTimeoutMs = 5000;

    // The version of the interface the portal offers; 0 when it offers none.
    static unsigned interfaceVersion(QDBusConnection bus);

    explicit PortalGlobalShortcut(QDBusConnection bus, QObject* parent = nullptr);
    ~PortalGlobalShortcut() override;

    // Closes a session it holds and starts a new one; false, since the
    // portal answers later. The first registration binds only when the
    // desktop keeps no trigger for our shortcut; a later one (a new shortcut
    // recorded) binds in any case, and where the desktop keeps its earlier
    // trigger, interface version 2 opens the desktop's own dialog
    // (ConfigureShortcuts) to change it.
    bool registerHotkey(const HotkeyConfig& hotkey) override;
    // A session that was lost, or a registration that failed, is made anew;
    // not one the user cancelled in the desktop's dialog, which would come
    // back at every unlock.
    void handleWake(const HotkeyConfig& currentHotkey) override;
    bool isRegistered() const override { return step_ == Step::bound; }
    bool isAvailable() const override { return version_ > 0; }
    Way way() const override { return Way::portal; }
    // Bound: the desktop's words for the trigger, if it gave any. Else the
    // shortcut, and whether the desktop is still asked, refused it, or
    // closed the session.
    QString triggerDescription() const override;

    // The session's object path; empty without one.
    QString sessionHandle() const { return session_; }

private slots:
    void onResponse(uint response, const QVariantMap& results);
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);
    void onShortcutsChanged(const QDBusObjectPath& session, const QList<kaviplex::PortalShortcut>& shortcuts);
    void onSessionClosed(const QVariantMap& details);

private:
    enum class Step { none, creating, listing, binding, bound, failed };

    void closeSession();
    void createSession();
    void listShortcuts();
    void bindShortcuts();
    // Sends a method call whose answer comes as the Response signal of the
    // request object named by `token`.
    void request(Step step, const QString& method, const QVariantList& arguments, const QString& token);
    void watchRequest(const QString& path);
    void unwatchRequest();
    void fail(const std::string& reason);
    // Our shortcut in a list the portal sent; false when it is not there.
    bool takeTrigger(const QList<PortalShortcut>& shortcuts);
    QString newToken();

    QDBusConnection bus_;
    unsigned version_ = 0;
    Step step_ = Step::none;
    // The first registration of this object lists before it binds.
    bool bindAlways_ = false;
    bool cancelled_ = false;
    QString requestPath_;
    QString session_;
    QString trigger_;
    QString triggerBeforeBinding_;
    unsigned tokens_ = 0;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut);

}  // namespace kaviplex

Q_DECLARE_METATYPE(kaviplex::PortalShortcut)
