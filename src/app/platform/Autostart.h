#pragma once
// Launching at login on a freedesktop session: the XDG autostart entry
// "<application id>.desktop" in $XDG_CONFIG_HOME/autostart (else
// ~/.config/autostart), named like the program's launcher. The entry file is
// the only record of the setting; the program counts as registered while a
// valid entry that starts this very program is there and is not hidden.
// Earlier versions wrote "kaviplex.desktop": such an entry counts as well,
// and gives way to the new one when the entry is written or removed.
#include <QString>

#include <string>
#include <vector>

namespace kaviplex::Autostart {

// The entry's full path, computed afresh at every call.
QString entryPath();
// Where earlier versions wrote the entry.
QString earlierEntryPath();

// True when the entry exists, is a desktop entry of type Application, is
// not Hidden, and its Exec line starts the running program.
bool isRegistered();

// Writes the entry atomically, creating the folder when needed. Throws
// std::runtime_error when the folder or the file cannot be written.
void registerEntry();

// Removes the entry (and one an earlier version wrote); nothing to do when
// there is none. Throws
// std::runtime_error when the file exists and cannot be removed.
void unregisterEntry();

// The Exec value that starts `program` with no arguments: the path quoted
// as the desktop-entry rules ask, then escaped as a string value.
QString execValue(const QString& program);

// The arguments of an Exec value: string escapes undone, then split at
// unquoted spaces with quoting removed. Empty when the value is malformed
// (an unterminated quote).
std::vector<QString> execArguments(const QString& value);

}  // namespace kaviplex::Autostart
