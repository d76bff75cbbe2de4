#pragma once
// The desktop's file services: open a file with its default application, and
// show a file selected in the file manager. Both answer nothing: a file that
// is gone or has no application is the desktop's to report.
#include <QString>

namespace kaviplex::Desktop {

// Hands the file to the desktop's opener (xdg-open and its kin).
void openFile(const QString& path);

// Asks the session's file manager over D-Bus (org.freedesktop.FileManager1,
// ShowItems) to show the file selected; when no file manager answers, the
// folder holding the file is opened instead.
void revealFile(const QString& path);

}  // namespace kaviplex::Desktop
