/*
 * Stores the asked-for path as the one current item, then makes itself the shared preview window's
 * source and reloads or shows it.
 */
#include "PreviewCoordinator.h"

#include "PreviewPanel.h"

namespace kaviplex {

void PreviewCoordinator::show(const std::string& path) {
    currentItem_.emplace(path);
    PreviewPanel* panel = PreviewPanel::sharedPreviewPanel();
    if (!panel)
        return;
    panel->setDataSource(this);
    if (panel->isVisible())
        panel->reloadItem();
    else
        panel->showPreview();
}

const PreviewItem* PreviewCoordinator::previewItem(int) const {
    return currentItem_ ? &*currentItem_ : nullptr;
}

}  // namespace kaviplex
