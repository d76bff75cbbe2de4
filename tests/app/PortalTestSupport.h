#pragma once
// A private D-Bus bus with the test desktop portal on it (the script
// tests/e2e/global-shortcuts-portal.py, which offers GlobalShortcuts as its
// published interface describes it), and ways to read its calls and to press
// the bound shortcut.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kaviplex::test {

class PortalBus {
public:
    ~PortalBus() { stop(); }

    // Starts the bus, then the portal with `options`; false (with the reason
    // in `problem`) when the machine lacks either.
    bool start(const QStringList& options = {}) {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) {
            problem = "no dbus-daemon";
            return false;
        }
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) {
            problem = "dbus-daemon did not start";
            return false;
        }
        address = QString::fromUtf8(daemon_.readLine()).trimmed();
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, connectionName()));
        return bus_->isConnected() && restartPortal(options);
    }

    // The portal again with other options: a desktop that was updated, or
    // the same one for a new launch of the program.
    bool restartPortal(const QStringList& options) {
        stopPortal();
        portal_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        portal_.start("/usr/bin/python3", QStringList{KAVIPLEX_TEST_PORTAL, "--address", address} + options);
        if (!portal_.waitForStarted(5000) || !portal_.waitForReadyRead(10000) ||
            !portal_.readLine().startsWith("ready")) {
            problem = "the test portal did not start (needs python3-dbus and python3-gi)";
            return false;
        }
        return true;
    }

    QDBusConnection bus() const { return *bus_; }

    // A connection of its own, as another program has.
    QDBusConnection newConnection(const QString& name) { return QDBusConnection::connectToBus(address, name); }

    // The calls the portal received, oldest first.
    std::vector<QJsonObject> calls() {
        std::vector<QJsonObject> list;
        const QDBusMessage reply = control("Calls");
        for (const QString& line : reply.arguments().value(0).toString().split('\n', Qt::SkipEmptyParts))
            list.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
        return list;
    }
    QStringList callNames() {
        QStringList names;
        for (const QJsonObject& call : calls())
            names << call.value("call").toString();
        return names;
    }
    // Presses the kept shortcuts in every session; how many signals went out.
    uint activate(const QString& token = QString()) {
        return control("Activate", {token}).arguments().value(0).toUInt();
    }
    void closeSessions() { control("CloseSessions"); }

    QDBusMessage control(const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                           "io.github.kaviplex.TestPortal", method);
        call.setArguments(arguments);
        return bus_->call(call);
    }

    void stopPortal() {
        if (portal_.state() != QProcess::NotRunning) {
            portal_.kill();
            portal_.waitForFinished(5000);
        }
    }
    void stop() {
        stopPortal();
        if (bus_) {
            bus_.reset();
            QDBusConnection::disconnectFromBus(connectionName());
        }
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }

    QString address;
    QString problem;

private:
    QString connectionName() const { return "portal-test-" + QString::number(reinterpret_cast<quintptr>(this)); }

    QProcess daemon_;
    QProcess portal_;
    std::unique_ptr<QDBusConnection> bus_;
};

}  // namespace kaviplex::test
