/*
 * Implements the global shortcut for sessions where the desktop itself runs the toggle command.
 * The constructor asks its callback once whether the desktop binds that command. registerHotkey
 * then only stores the hotkey and repeats that answer, logging the command to bind when the answer
 * is no. commandUsed switches the state to bound the first time the command arrives, and emits
 * registrationChanged only on that switch. The default callback reads GNOME's custom keybindings
 * through gsettings and tests each command with runsToggle.
 */
#include "DesktopCommandShortcut.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace kaviplex {
namespace {

constexpr auto mediaKeysSchema = "org.gnome.settings-daemon.plugins.media-keys";
// Each gsettings run may wait this long. gnomeBindsCommand starts one process for the list and two
// for every custom shortcut.
constexpr int gsettingsTimeoutMs = 3000;

// A value as gsettings prints it, or none when it cannot be read.
std::optional<QString> gsettingsValue(const QStringList& arguments) {
    QProcess gsettings;
    gsettings.start("gsettings", QStringList{"get"} + arguments);
    if (!gsettings.waitForFinished(gsettingsTimeoutMs) || gsettings.exitStatus() != QProcess::NormalExit ||
        gsettings.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(gsettings.readAllStandardOutput()).trimmed();
}

// The quoted strings of a printed list or string ("['/a/', '/b/']").
QStringList quotedStrings(const QString& printed) {
    QStringList strings;
    // This matches each single-quoted string, allowing backslash escapes inside. For example,
    // ['/a/', '/b/'] yields /a/ and /b/. Only \' is turned back into a plain quote.
    static const QRegularExpression quoted(R"('((?:[^'\\]|\\.)*)')");
    for (const QRegularExpressionMatch& match : quoted.globalMatch(printed))
        strings << match.captured(1).replace(QLatin1String("\\'"), QLatin1String("'"));
    return strings;
}

}  // namespace

DesktopCommandShortcut::DesktopCommandShortcut(QObject* parent, std::function<bool()> desktopBindsCommand)
    : GlobalShortcut(parent), desktopBinds_(desktopBindsCommand && desktopBindsCommand()) {}

bool DesktopCommandShortcut::registerHotkey(const HotkeyConfig& hotkey) {
    hotkey_ = hotkey;
    if (!desktopBinds_)
        logFailure(hotkey, QString(noWayText).arg(commandLine()).toStdString());
    return desktopBinds_;
}

void DesktopCommandShortcut::commandUsed() {
    if (desktopBinds_)
        return;
    desktopBinds_ = true;
    emit registrationChanged();
}

QString DesktopCommandShortcut::commandLine() {
    const QString self = QCoreApplication::applicationFilePath();
    const QString name = QFileInfo(self).fileName();
    const QString onPath = QStandardPaths::findExecutable(name);
    const bool found =
        !onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == QFileInfo(self).canonicalFilePath();
    QString program = found ? name : self;
    // A path with a space is quoted so it splits as one word. For example, /home/u/My
    // Apps/Kaviplex becomes "/home/u/My Apps/Kaviplex" --toggle.
    if (program.contains(' '))
        program = '"' + program + '"';
    return program + ' ' + toggleOption;
}

bool DesktopCommandShortcut::runsToggle(const QString& command) {
    const QStringList words = QProcess::splitCommand(command);
    // Only file names are compared, so /usr/bin/kaviplex --toggle matches any running program
    // named kaviplex. The size check makes sure --toggle is a word of its own, not the program
    // itself.
    return words.size() >= 2 && words.contains(toggleOption) &&
           QFileInfo(words.first()).fileName() == QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

bool DesktopCommandShortcut::gnomeBindsCommand() {
    if (QStandardPaths::findExecutable("gsettings").isEmpty())
        return false;
    const std::optional<QString> paths = gsettingsValue({mediaKeysSchema, "custom-keybindings"});
    if (!paths)
        return false;
    for (const QString& path : quotedStrings(*paths)) {
        const QString schema = QString(mediaKeysSchema) + ".custom-keybinding:" + path;
        const std::optional<QString> command = gsettingsValue({schema, "command"});
        const std::optional<QString> binding = gsettingsValue({schema, "binding"});
        // The command is printed as a quoted string and is unwrapped first. A shortcut whose
        // binding is '' has no key and does not count.
        if (command && binding && !quotedStrings(*command).isEmpty() && runsToggle(quotedStrings(*command).first()) &&
            !quotedStrings(*binding).value(0).isEmpty())
            return true;
    }
    return false;
}

}  // namespace kaviplex
