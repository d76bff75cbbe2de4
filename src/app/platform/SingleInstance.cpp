/*
 * Decides at launch whether this process is the program, first through the session bus and, where
 * there is none or it fails, through an exclusive flock on a file in the runtime folder. claim
 * picks the path. claimName exports this object before asking for the name, then either keeps
 * both, or drops the object and calls the running program's method, waiting up to ten seconds for
 * its answer. The exported slots only pass their calls on as signals, and the property getters
 * read the widgets Qt lists.
 */
#include "SingleInstance.h"

#include "Log.h"
#include "platform/ApplicationId.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWidget>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kaviplex {
namespace {

constexpr auto logCategory = "App";
// Long enough for a running program busy with a launch of its own.
constexpr int answerTimeoutMs = 10000;

// Only a bus the session names: without one, libdbus would start a bus of
// its own for the X display, which the next launch might not find.
bool sessionBusConfigured() {
    // A named bus address is enough; otherwise the bus socket must exist in the runtime folder,
    // and a relative folder name counts as none.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.startsWith(u'/') && QFileInfo(runtime + "/bus").exists();
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
    if (lockFile_ >= 0)
        ::close(lockFile_);
}

QString SingleInstance::objectPath() {
    return "/" + QString::fromLatin1(applicationId).replace(u'.', u'/');
}

QString SingleInstance::lockPath() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/" + applicationId + ".lock";
}

// Both tests matter: a bus that is configured may still fail to connect, and then the lock
// decides.
SingleInstance::Claim SingleInstance::claim(Request request) {
    if (sessionBusConfigured() && QDBusConnection::sessionBus().isConnected())
        return claimName(request);
    return claimLock();
}

SingleInstance::Claim SingleInstance::claimName(Request request) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString id = QString::fromLatin1(applicationId);
    // The object goes first, so a launch that finds the name taken can call
    // it at once.
    bus.registerObject(objectPath(), id, this,
                       QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAllProperties);
    // DontQueueService makes the answer final, so the name is either ours now or reported as
    // taken, never queued behind the running program.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        id, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return Claim::first;
    // The name belongs to another process, so this object stops answering on the path it
    // registered above.
    bus.unregisterObject(objectPath());
    // An invalid reply means the bus call itself failed, not that another launch owns the name, so
    // the lock file decides.
    if (!reply.isValid()) {
        Log::error(logCategory, "The session bus refused the program's name, so a lock file keeps it alone: " +
                                    reply.error().message().toStdString());
        return claimLock();
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        id, objectPath(), id, request == Request::toggleSearchPanel ? "ToggleSearchPanel" : "ShowSearchPanel");
    if (request == Request::toggleSearchPanel)  // the token the desktop gave the command, if any
        call << qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    // Blocks this launch until the running program answers or the timeout passes; an error reply
    // or a timeout leaves its message in problem_ and counts as alreadyRuns.
    const QDBusMessage answer = bus.call(call, QDBus::Block, answerTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage)
        return Claim::handedOver;
    problem_ = answer.errorMessage();
    return Claim::alreadyRuns;
}

SingleInstance::Claim SingleInstance::claimLock() {
    const QString path = lockPath();
    // O_CREAT lets a file left from an earlier run be reused: a flock lock belongs to the open
    // file and is released when the holding process ends, so the file's existence alone means
    // nothing.
    const int file = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) {
        Log::error(logCategory, "Cannot open the lock file " + path.toStdString() +
                                    ", so nothing keeps a second "
                                    "launch out: " +
                                    std::strerror(errno));
        return Claim::first;
    }
    // LOCK_NB turns a lock held by another process into an immediate EWOULDBLOCK failure instead
    // of a wait.
    if (::flock(file, LOCK_EX | LOCK_NB) == 0) {
        lockFile_ = file;  // held, and so locked, until the process ends
        return Claim::first;
    }
    // errno is saved before close, which may change it.
    const int error = errno;
    ::close(file);
    // Only a lock held elsewhere means another launch; any other flock error falls through and
    // this launch counts as the first.
    if (error == EWOULDBLOCK)
        return Claim::alreadyRuns;
    Log::error(logCategory,
               "Cannot lock " + path.toStdString() + ", so nothing keeps a second launch out: " + std::strerror(error));
    return Claim::first;
}

void SingleInstance::ShowSearchPanel() {
    emit showSearchPanelRequested();
}

void SingleInstance::ToggleSearchPanel(const QString& activationToken) {
    emit toggleSearchPanelRequested(activationToken);
}

QStringList SingleInstance::visibleWindows() const {
    QStringList names;
    // topLevelWidgets lists hidden windows too, so only visible ones are named; a window without
    // an object name adds an empty string.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible())
            names << window->objectName();
    return names;
}

QString SingleInstance::focusWindow() const {
    QWidget* window = QApplication::activeWindow();
    // Empty when none of the program's windows is active.
    return window ? window->objectName() : QString();
}

}  // namespace kaviplex
