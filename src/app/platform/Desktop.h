#pragma once
// The desktop's file services: open a file with its default application, and
// show a file selected in the file manager. Both answer nothing: a file that
// is gone or has no application is the desktop's to report. A path is its
// bytes, so a name that is not UTF-8 reaches the desktop as it is.
#include <string>

namespace kaviplex::Desktop {

// Hands the file to the desktop's opener (xdg-open and its kin).
void openFile(const std::string& path);

// Asks the session's file manager over D-Bus (org.freedesktop.FileManager1,
// ShowItems) to show the file selected; when no file manager answers, the
// folder holding the file is opened instead.
void revealFile(const std::string& path);

}  // namespace kaviplex::Desktop
