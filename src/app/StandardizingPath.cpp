/*
 * Builds the canonical form from text alone: it expands the home prefix, splits on slashes and
 * rebuilds the path from the components it keeps.
 */
#include "StandardizingPath.h"

#include "FilePath.h"
#include "Paths.h"

#include <QStringList>

namespace kaviplex {

QString standardizingPath(const QString& path) {
    QString expanded = path;
    // Only "~" and "~/…" are expanded; "~name" is kept as written.
    if (expanded == "~" || expanded.startsWith("~/"))
        expanded = FilePath::toText(Paths::homeDirectory()) + expanded.mid(1);
    const bool absolute = expanded.startsWith(u'/');
    QStringList components;
    for (const QString& component : expanded.split(u'/', Qt::SkipEmptyParts)) {
        if (component == ".")
            continue;
        // A relative path keeps its "..", as there is nothing to resolve it against; "/../a"
        // becomes "/a".
        if (component == ".." && absolute) {
            if (!components.isEmpty())
                components.removeLast();
            continue;
        }
        components << component;
    }
    // "/", "/./" and "//" all give "/".
    return (absolute ? "/" : "") + components.join(u'/');
}

}  // namespace kaviplex
