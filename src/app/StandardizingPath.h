#pragma once
// The canonical form of a path the settings' nesting tests compare: a
// leading "~" expanded, empty and "." components dropped, ".." of an
// absolute path resolved, no trailing "/". Text only: the file system is
// not asked, so a link is not followed.
#include <QString>

namespace kaviplex {

QString standardizingPath(const QString& path);

}  // namespace kaviplex
