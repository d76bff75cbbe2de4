/*
 * Turns the stored path into the preview window's URL and title.
 */
#include "PreviewItem.h"

#include "FilePath.h"
#include "Paths.h"

namespace kaviplex {

QUrl PreviewItem::previewItemURL() const {
    return FilePath::toUrl(path_);
}

QString PreviewItem::previewItemTitle() const {
    std::string path = path_;
    // Trailing slashes are dropped, stopping at one character so the root stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path == "/")
        return QStringLiteral("/");
    return QString::fromStdString(Paths::lastPathComponent(path));
}

}  // namespace kaviplex
