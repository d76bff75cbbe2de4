#pragma once
// One file the preview shows: its path, and the URL and title the preview
// window gives it.
#include <QString>
#include <QUrl>

#include <string>

namespace kaviplex {

class PreviewItem {
public:
    explicit PreviewItem(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    QUrl previewItemURL() const;
    QString previewItemTitle() const;  // the last path component; a trailing "/" is ignored

private:
    std::string path_;
};

}  // namespace kaviplex
