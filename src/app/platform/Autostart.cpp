/*
 * Reads, writes and removes the XDG autostart desktop entry. registerEntry writes the entry with
 * QSaveFile, with an Exec value that execValue builds from the running program's path, and then
 * drops the entry under the earlier name. isRegistered reads both files with readEntry. It accepts
 * one only when isValidEntry finds the right type, a name, no Hidden=true and an Exec line whose
 * first argument, split by execArguments, is this program. Every path is worked out from the
 * environment at each call, so no state lasts between calls.
 */
#include "Autostart.h"

#include "Paths.h"
#include "platform/ApplicationId.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

namespace kaviplex::Autostart {
namespace {

constexpr auto earlierEntryName = "kaviplex.desktop";
constexpr auto group = "[Desktop Entry]";

QString autostartDirectory() {
    // The base-directory rules ignore a relative XDG_CONFIG_HOME.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Only an absolute value counts: XDG_CONFIG_HOME unset, empty or "cfg" all fall back to the
    // home directory's .config.
    if (!config.startsWith(u'/'))
        config = QString::fromStdString(Paths::homeDirectory()) + "/.config";
    return config + "/autostart";
}

// A string value's escapes: the backslash and the control characters.
QString escapeString(const QString& value) {
    // Only these four characters are escaped on writing. For example, the text a\b becomes a\\b
    // and a newline becomes \n.
    QString out;
    for (QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString unescapeString(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i].unicode()) {
        case 's':
            out += u' ';
            break;
        case 'n':
            out += u'\n';
            break;
        case 't':
            out += u'\t';
            break;
        case 'r':
            out += u'\r';
            break;
        case '\\':
            out += u'\\';
            break;
        default:
            // An unknown escape keeps both characters, so \q stays \q rather than losing its
            // backslash.
            out += u'\\';
            out += value[i];
        }
    }
    return out;
}

// The keys of the entry's main group, none when the file is no desktop entry
// (its first group is another one or it has none). Localised keys are left out.
std::optional<std::map<QString, QString>> readEntry(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::map<QString, QString> keys;
    bool inMain = false;
    bool seenGroup = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // The first group decides whether this is a desktop entry at all. Every later group
            // clears inMain, so only keys of the first group are collected.
            if (!seenGroup && line != QLatin1String(group))
                return std::nullopt;
            inMain = !seenGroup;
            seenGroup = true;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // A key line before any group header, or a non-comment line with no '=', means the file is
        // not read as an entry.
        if (!seenGroup || equals < 0)
            return std::nullopt;
        const QString key = line.left(equals).trimmed();
        // Keys such as Name[de] are skipped, and try_emplace keeps the first value of a key that
        // appears twice.
        if (inMain && !key.contains(u'['))
            keys.try_emplace(key, line.mid(equals + 1).trimmed());
    }
    if (!seenGroup)
        return std::nullopt;
    return keys;
}

QString canonical(const QString& program) {
    QString found = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    // A bare name is looked up on PATH. canonicalFilePath gives an empty string for a file that
    // does not exist, so a missing program yields empty.
    return found.isEmpty() ? QString() : QFileInfo(found).canonicalFilePath();
}

bool startsThisProgram(const QString& exec) {
    const std::vector<QString> arguments = execArguments(exec);
    if (arguments.empty())
        return false;
    const QString self = QCoreApplication::applicationFilePath();
    // An exact string match needs no lookups. Otherwise both sides are resolved through symlinks,
    // and an empty target never matches, even when both sides fail to resolve.
    if (arguments.front() == self)
        return true;
    const QString target = canonical(arguments.front());
    return !target.isEmpty() && target == canonical(self);
}

bool isValidEntry(const QString& path) {
    const auto entry = readEntry(path);
    if (!entry)
        return false;
    auto value = [&](const char* key) {
        auto it = entry->find(QString::fromLatin1(key));
        return it == entry->end() ? QString() : it->second;
    };
    // Hidden must read exactly "true" to hide the entry. An Exec line that cannot be split gives
    // no arguments and so fails.
    return value("Type") == "Application" && !value("Name").isEmpty() && value("Hidden") != "true" &&
           startsThisProgram(value("Exec"));
}

}  // namespace

QString entryPath() {
    return autostartDirectory() + "/" + applicationId + ".desktop";
}

QString earlierEntryPath() {
    return autostartDirectory() + "/" + earlierEntryName;
}

// Worked example: /opt/a$b%c becomes "/opt/a\$b%%c" once quoted. escapeString then doubles the
// backslash, giving the stored value "/opt/a\\$b%%c".
QString execValue(const QString& program) {
    QString quoted = "\"";
    for (QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c == u'%' ? QStringLiteral("%%") : QString(c);
    }
    quoted += u'"';
    return escapeString(quoted);
}

// This undoes execValue step by step: string escapes first, then the shell-style quoting, then %%
// back to %.
std::vector<QString> execArguments(const QString& value) {
    const QString exec = unescapeString(value);
    std::vector<QString> arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < exec.size() && QStringView(u"\"`$\\").contains(exec[i + 1])) {
                // Inside quotes, a backslash drops out only before one of the four characters
                // execValue escapes. Before any other character it is kept.
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inArgument)
                arguments.push_back(current.replace("%%", "%"));
            current.clear();
            inArgument = false;
        } else if (c == u'"') {
            // An opening quote marks an argument as begun, so "" yields one empty argument instead
            // of none.
            quoted = inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted)
        return {};
    if (inArgument)
        arguments.push_back(current.replace("%%", "%"));
    return arguments;
}

bool isRegistered() {
    return isValidEntry(entryPath()) || isValidEntry(earlierEntryPath());
}

void registerEntry() {
    const QString directory = autostartDirectory();
    if (!QDir().mkpath(directory))
        throw std::runtime_error("cannot create " + directory.toStdString());
    QSaveFile file(entryPath());
    // The group header is filled in from the same constant that readEntry requires as the first
    // group, so a written entry always reads back as one.
    const QByteArray contents =
        QString(
            "%1\n"
            "Type=Application\n"
            "Name=Kaviplex\n"
            "Comment=Search your screenshots by the text they show\n"
            "Exec=%2\n"
            "Icon=%3\n"
            "Terminal=false\n")
            .arg(group, execValue(QCoreApplication::applicationFilePath()), QString::fromLatin1(applicationId))
            .toUtf8();
    // A short write throws before commit, and QSaveFile discards its temporary file. Any entry
    // already in place is left as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit())
        throw std::runtime_error("cannot write " + entryPath().toStdString() + ": " + file.errorString().toStdString());
    // Dropped: an earlier entry that stays starts a second launch at login,
    // which finds this one running and ends.
    std::error_code ignored;
    // The error_code overload keeps a failure here from undoing a registration that already
    // succeeded.
    std::filesystem::remove(QFile::encodeName(earlierEntryPath()).toStdString(), ignored);
}

void unregisterEntry() {
    // Throws only when an entry is there and stays; a missing one is no error.
    std::filesystem::remove(QFile::encodeName(entryPath()).toStdString());
    std::filesystem::remove(QFile::encodeName(earlierEntryPath()).toStdString());
}

}  // namespace kaviplex::Autostart
