/*
 * Hands files to the desktop. openFile passes a file: URL to QDesktopServices. revealFile calls
 * ShowItems on the session bus, and opens the containing folder instead when the bus is not
 * connected or the call answers an error. Every URL comes from FilePath::toUrl, so bytes that are
 * not UTF-8 are passed on unchanged.
 */
#include "Desktop.h"

#include "FilePath.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QUrl>

#include <filesystem>

namespace kaviplex::Desktop {
namespace {

constexpr auto fileManagerService = "org.freedesktop.FileManager1";
constexpr auto fileManagerPath = "/org/freedesktop/FileManager1";
constexpr auto fileManagerInterface = "org.freedesktop.FileManager1";

void openContainingFolder(const std::string& path) {
    QDesktopServices::openUrl(FilePath::toUrl(std::filesystem::path(path).parent_path()));
}

}  // namespace

void openFile(const std::string& path) {
    QDesktopServices::openUrl(FilePath::toUrl(path));
}

void revealFile(const std::string& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openContainingFolder(path);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(fileManagerService, fileManagerPath, fileManagerInterface, "ShowItems");
    // ShowItems takes a list of URI strings and a startup id, which is sent empty here.
    call << QStringList{QString::fromLatin1(FilePath::toUrl(path).toEncoded())} << QString();
    // Asynchronous, so a slow or absent file manager never holds up the
    // panel; the bus answers an error at once when no such service exists.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    // The path is captured by value because the reply arrives after revealFile has returned. The
    // watcher, parented to the application, deletes itself once the reply is handled.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher* finished) {
        if (QDBusPendingReply<> reply = *finished; reply.isError())
            openContainingFolder(path);
        finished->deleteLater();
    });
}

}  // namespace kaviplex::Desktop
