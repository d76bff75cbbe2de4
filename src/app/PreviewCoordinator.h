#pragma once
// A search panel's source of preview items: it always offers one, the file
// most recently asked for. Asking for a file makes it the source of the
// shared preview window, which shows the file in place while on screen and
// otherwise comes up as the active window.
#include "PreviewItem.h"

#include <QObject>

#include <optional>
#include <string>

namespace kaviplex {

class PreviewCoordinator : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::optional<PreviewItem>& currentItem() const { return currentItem_; }
    void show(const std::string& path);

    // The preview window's questions to its source: how many images it may
    // show (always one here), and which (the latest asked for, at any index).
    int numberOfPreviewItems() const { return 1; }
    const PreviewItem* previewItem(int index) const;

private:
    std::optional<PreviewItem> currentItem_;
};

}  // namespace kaviplex
