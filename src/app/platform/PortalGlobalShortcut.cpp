/*
 * Runs the portal's chain of requests. registerHotkey() or handleWake() closes any old session and
 * sends CreateSession; each Response, matched to the one request path being watched, moves step_
 * from creating to listing or binding and on to bound. Any error reply, refused response or
 * missing result goes through fail(), which closes the session, logs the reason and leaves step_
 * at failed. Activated and ShortcutsChanged are kept only for the current session_, and the portal
 * closing that session returns step_ to none.
 */
#include "PortalGlobalShortcut.h"

#include "Keys.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace kaviplex {
namespace {

constexpr auto requestInterface = "org.freedesktop.portal.Request";
constexpr auto sessionInterface = "org.freedesktop.portal.Session";
// Long enough for the desktop to answer a call at once; the user's answer
// comes later, as a Response signal, whenever the user gives it.
constexpr int closeTimeoutMs = 2000;
// Response codes of org.freedesktop.portal.Request.
constexpr uint responseSuccess = 0;
// Any other non-zero code is reported as the portal ending the request; only this one sets
// cancelled_.
constexpr uint responseCancelled = 1;

// A handle is an object path, though some portals send the session's as a
// string.
QString pathText(const QVariant& value) {
    // A missing value gives an empty string, which onResponse() takes as no session handle.
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

QList<PortalShortcut> shortcutsOf(const QVariantMap& results) {
    const QVariant value = results.value("shortcuts");
    // Inside a Response's results the list may still be a marshalled QDBusArgument, read with the
    // operator>> below. A missing key gives an empty list, so takeTrigger() finds nothing.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return qdbus_cast<QList<PortalShortcut>>(value.value<QDBusArgument>());
    return value.value<QList<PortalShortcut>>();
}

}  // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

unsigned PortalGlobalShortcut::interfaceVersion(QDBusConnection bus) {
    if (!bus.isConnected())
        return 0;
    QDBusMessage get = QDBusMessage::createMethodCall(service, objectPath, "org.freedesktop.DBus.Properties", "Get");
    get << QString(interface) << QString("version");
    // Blocks for up to versionTimeoutMs; an error, a timeout or an empty reply counts as no
    // interface.
    const QDBusMessage reply = bus.call(get, QDBus::Block, versionTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    // Properties.Get wraps the value in a variant, which is unwrapped before the conversion; a
    // value that is not a number gives 0.
    return reply.arguments().first().value<QDBusVariant>().variant().toUInt();
}

PortalGlobalShortcut::PortalGlobalShortcut(QDBusConnection bus, QObject* parent)
    : GlobalShortcut(parent), bus_(std::move(bus)) {
    // The signals' slots are found by their types' names, which Qt knows
    // only once the types are registered.
    qRegisterMetaType<QDBusObjectPath>("QDBusObjectPath");
    qDBusRegisterMetaType<PortalShortcut>();
    // The list type is registered too, for the ShortcutsChanged slot and for qdbus_cast in
    // shortcutsOf().
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    version_ = interfaceVersion(bus_);
    // Both signals come from the portal's single object for every session, so the slots compare
    // the session path themselves.
    bus_.connect(service, objectPath, interface, "Activated", this,
                 SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    bus_.connect(service, objectPath, interface, "ShortcutsChanged", this,
                 SLOT(onShortcutsChanged(QDBusObjectPath, QList<kaviplex::PortalShortcut>)));
}

PortalGlobalShortcut::~PortalGlobalShortcut() {
    closeSession();
}

QString PortalGlobalShortcut::newToken() {
    // The counter never goes back, so every handle token this object sends differs: kaviplex1,
    // kaviplex2 and so on.
    return QString("kaviplex%1").arg(++tokens_);
}

bool PortalGlobalShortcut::registerHotkey(const HotkeyConfig& hotkey) {
    // A shortcut the user recorded is bound even where the desktop keeps one.
    bindAlways_ = hotkey_.has_value();
    // The test above must run before this assignment: the first call, with hotkey_ still empty,
    // lists before binding.
    hotkey_ = hotkey;
    cancelled_ = false;
    closeSession();
    // The old trigger is kept so that the binding's answer can show whether the desktop changed
    // it.
    triggerBeforeBinding_ = trigger_;
    trigger_.clear();
    if (version_ == 0) {
        fail("the desktop portal offers no GlobalShortcuts interface");
        return false;
    }
    createSession();
    emit registrationChanged();
    // Always false: the outcome arrives later, through registrationChanged() once bound, or
    // through failed().
    return false;
}

QString PortalGlobalShortcut::triggerDescription() const {
    switch (step_) {
    case Step::bound:
        // A bound shortcut for which the desktop gave no trigger description yields an empty
        // string, so the program's own name for it stands.
        return trigger_;
    case Step::creating:
    case Step::listing:
    case Step::binding:
        return notInForce(waitingNote);
    case Step::failed:
        return notInForce(cancelled_ ? cancelledNote : refusedNote);
    case Step::none:
        break;
    }
    return notInForce(lostNote);
}

void PortalGlobalShortcut::handleWake(const HotkeyConfig& currentHotkey) {
    if ((step_ != Step::none && step_ != Step::failed) || cancelled_)
        return;  // bound, on its way, or the user said no in the desktop's dialog
    // Lists before binding, so a trigger the desktop still keeps is taken back without its dialog.
    bindAlways_ = false;
    hotkey_ = currentHotkey;
    triggerBeforeBinding_.clear();
    if (version_ == 0)
        version_ = interfaceVersion(bus_);  // the portal may have started since
    if (version_ == 0) {
        fail("the desktop portal offers no GlobalShortcuts interface");
        return;
    }
    createSession();
    emit registrationChanged();  // the desktop is asked again
}

void PortalGlobalShortcut::createSession() {
    const QString token = newToken();
    // The request token names the path watched for the Response, and the session token names the
    // session object; a first call sends kaviplex1 and kaviplex2.
    request(Step::creating, "CreateSession",
            {QVariantMap{{"handle_token", token}, {"session_handle_token", newToken()}}}, token);
}

void PortalGlobalShortcut::listShortcuts() {
    const QString token = newToken();
    request(Step::listing, "ListShortcuts",
            {QVariant::fromValue(QDBusObjectPath(session_)), QVariantMap{{"handle_token", token}}}, token);
}

void PortalGlobalShortcut::bindShortcuts() {
    QVariantMap properties{{"description", shortcutDescription}};
    const std::string trigger = Keys::xdgTrigger(*hotkey_);
    // Without a trigger text from Keys::xdgTrigger() no preferred_trigger is sent, and the desktop
    // chooses or asks.
    if (!trigger.empty())
        properties.insert("preferred_trigger", QString::fromStdString(trigger));
    const QList<PortalShortcut> shortcuts{{shortcutId, properties}};
    const QString token = newToken();
    // The empty string is the parent window identifier, so the desktop's dialog has no parent.
    request(Step::binding, "BindShortcuts",
            {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString(),
             QVariantMap{{"handle_token", token}}},
            token);
}

void PortalGlobalShortcut::request(Step step, const QString& method, const QVariantList& arguments,
                                   const QString& token) {
    // step_ is set before the call so the reply handler can tell that a later step or a close has
    // overtaken it.
    step_ = step;
    // The handle token is the last element of the request's path, under the
    // caller's unique name without its ":" and with "_" for each ".". The
    // Response is watched there before the call, so it cannot come first.
    const QString sender = bus_.baseService().mid(1).replace('.', '_');
    watchRequest(QString("%1/request/%2/%3").arg(objectPath, sender, token));

    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, interface, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, step](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *finished;
        if (step_ != step)
            return;  // given up since
        if (reply.isError()) {
            fail(reply.error().message().toStdString());
            return;
        }
        // A portal older than handle tokens names a request path of its own.
        if (reply.value().path() != requestPath_)
            watchRequest(reply.value().path());
    });
}

void PortalGlobalShortcut::watchRequest(const QString& path) {
    unwatchRequest();
    requestPath_ = path;
    bus_.connect(service, requestPath_, requestInterface, "Response", this, SLOT(onResponse(uint, QVariantMap)));
}

void PortalGlobalShortcut::unwatchRequest() {
    if (requestPath_.isEmpty())
        return;
    bus_.disconnect(service, requestPath_, requestInterface, "Response", this, SLOT(onResponse(uint, QVariantMap)));
    requestPath_.clear();
}

void PortalGlobalShortcut::onResponse(uint response, const QVariantMap& results) {
    // message() gives the emitting object's path, so a Response from any earlier request is
    // ignored.
    if (message().path() != requestPath_)
        return;
    // A request object answers once, so its Response is no longer watched.
    unwatchRequest();
    if (response != responseSuccess) {
        // cancelled_ stays set until the next registerHotkey(), so handleWake() does not ask
        // again.
        cancelled_ = response == responseCancelled;
        fail(cancelled_ ? cancelledText : endedText);
        return;
    }
    switch (step_) {
    case Step::creating:
        session_ = pathText(results.value("session_handle"));
        if (session_.isEmpty()) {
            fail("the desktop portal gave no session handle");
            return;
        }
        // From here on, the portal closing the session reaches onSessionClosed().
        bus_.connect(service, session_, sessionInterface, "Closed", this, SLOT(onSessionClosed(QVariantMap)));
        if (bindAlways_)
            bindShortcuts();
        else
            listShortcuts();
        break;
    case Step::listing:
        // The desktop already keeps our shortcut, so it is in force without a BindShortcuts call
        // or a dialog.
        if (takeTrigger(shortcutsOf(results))) {
            step_ = Step::bound;
            emit registrationChanged();
        } else {
            bindShortcuts();
        }
        break;
    case Step::binding:
        // BindShortcuts answers with the shortcuts it bound; ours being absent means the desktop
        // refused it.
        if (!takeTrigger(shortcutsOf(results))) {
            fail(notBoundText);
            return;
        }
        step_ = Step::bound;
        // The desktop kept the trigger it had: its own dialog lets the user
        // change it to the one just recorded.
        if (bindAlways_ && version_ >= 2 && !trigger_.isEmpty() && trigger_ == triggerBeforeBinding_) {
            // For example, if "Ctrl+K" was in force before and the rebinding answers "Ctrl+K"
            // again, the desktop's dialog is requested, but only from interface version 2 on.
            QDBusMessage configure =
                QDBusMessage::createMethodCall(service, objectPath, interface, "ConfigureShortcuts");
            configure << QVariant::fromValue(QDBusObjectPath(session_)) << QString() << QVariantMap();
            bus_.asyncCall(configure);  // the dialog's outcome arrives as ShortcutsChanged
        }
        emit registrationChanged();
        break;
    case Step::none:
    case Step::bound:
    case Step::failed:
        break;
    }
}

bool PortalGlobalShortcut::takeTrigger(const QList<PortalShortcut>& shortcuts) {
    for (const PortalShortcut& shortcut : shortcuts) {
        // The first entry with our id wins; one without trigger_description still counts as found,
        // leaving trigger_ empty.
        if (shortcut.id == shortcutId) {
            trigger_ = shortcut.properties.value("trigger_description").toString();
            return true;
        }
    }
    return false;
}

void PortalGlobalShortcut::onActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                       const QVariantMap& options) {
    // Only a press of our shortcut in the current session counts; the emptiness test keeps a
    // signal from matching before any session exists.
    if (session.path() != session_ || id != shortcutId || session_.isEmpty())
        return;
    emit activated(options.value("activation_token").toString());
}

void PortalGlobalShortcut::onShortcutsChanged(const QDBusObjectPath& session, const QList<PortalShortcut>& shortcuts) {
    if (session.path() != session_ || session_.isEmpty())
        return;
    // Trigger changes made in the desktop's dialog, including one opened by ConfigureShortcuts,
    // arrive here.
    if (takeTrigger(shortcuts))
        emit registrationChanged();
}

void PortalGlobalShortcut::onSessionClosed(const QVariantMap&) {
    if (message().path() != session_)
        return;
    bus_.disconnect(service, session_, sessionInterface, "Closed", this, SLOT(onSessionClosed(QVariantMap)));
    session_.clear();
    trigger_.clear();
    // step_ at none lets the next handleWake() create a session again; only the log record is
    // written, and failed() is not emitted.
    step_ = Step::none;
    if (hotkey_)
        logFailure(*hotkey_, closedText);
    emit registrationChanged();
}

void PortalGlobalShortcut::fail(const std::string& reason) {
    // closeSession() leaves step_ at none, so failed must be set after it.
    closeSession();
    step_ = Step::failed;
    if (hotkey_)
        logFailure(*hotkey_, reason);
    emit registrationChanged();
    emit failed();
}

void PortalGlobalShortcut::closeSession() {
    // Blocking, so that the close reaches the portal also when the program
    // ends right after.
    if (!requestPath_.isEmpty()) {
        // Close tells the portal to drop the pending request; its Response is then no longer
        // watched.
        bus_.call(QDBusMessage::createMethodCall(service, requestPath_, requestInterface, "Close"), QDBus::Block,
                  closeTimeoutMs);
        unwatchRequest();
    }
    if (!session_.isEmpty()) {
        // Closed is disconnected before the Close call, so a closing this program asks for never
        // reaches onSessionClosed().
        bus_.disconnect(service, session_, sessionInterface, "Closed", this, SLOT(onSessionClosed(QVariantMap)));
        bus_.call(QDBusMessage::createMethodCall(service, session_, sessionInterface, "Close"), QDBus::Block,
                  closeTimeoutMs);
        session_.clear();
    }
    step_ = Step::none;
}

}  // namespace kaviplex
