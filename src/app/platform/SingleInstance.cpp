#include "SingleInstance.h"

#include "Log.h"
#include "platform/ApplicationId.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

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

SingleInstance::Claim SingleInstance::claim() {
    if (sessionBusConfigured() && QDBusConnection::sessionBus().isConnected())
        return claimName();
    return claimLock();
}

SingleInstance::Claim SingleInstance::claimName() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString id = QString::fromLatin1(applicationId);
    // The object goes first, so a launch that finds the name taken can call
    // it at once.
    bus.registerObject(objectPath(), id, this, QDBusConnection::ExportScriptableSlots);
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        id, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return Claim::first;
    bus.unregisterObject(objectPath());
    if (!reply.isValid()) {
        Log::error(logCategory, "The session bus refused the program's name, so a lock file keeps it alone: " +
                                    reply.error().message().toStdString());
        return claimLock();
    }
    const QDBusMessage answer =
        bus.call(QDBusMessage::createMethodCall(id, objectPath(), id, "ShowSearchPanel"), QDBus::Block, answerTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage)
        return Claim::handedOver;
    problem_ = answer.errorMessage();
    return Claim::alreadyRuns;
}

SingleInstance::Claim SingleInstance::claimLock() {
    const QString path = lockPath();
    const int file = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) {
        Log::error(logCategory, "Cannot open the lock file " + path.toStdString() + ", so nothing keeps a second "
                                "launch out: " + std::strerror(errno));
        return Claim::first;
    }
    if (::flock(file, LOCK_EX | LOCK_NB) == 0) {
        lockFile_ = file;  // held, and so locked, until the process ends
        return Claim::first;
    }
    const int error = errno;
    ::close(file);
    if (error == EWOULDBLOCK)
        return Claim::alreadyRuns;
    Log::error(logCategory, "Cannot lock " + path.toStdString() + ", so nothing keeps a second launch out: " +
                                std::strerror(error));
    return Claim::first;
}

void SingleInstance::ShowSearchPanel() {
    emit showSearchPanelRequested();
}

}  // namespace kaviplex
