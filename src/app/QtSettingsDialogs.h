#pragma once
// The settings' dialogs as the user sees them: QFileDialog and QMessageBox,
// run modally.
#include "SettingsDialogs.h"

namespace kaviplex {

class QtSettingsDialogs : public SettingsDialogs {
public:
    std::optional<QString> chooseDirectory(const QString& message) override;
    void showNotice(const QString& message, const QString& informativeText) override;
    bool confirm(const QString& message, const QString& informativeText, const QString& confirmButton,
                 const QString& cancelButton) override;
};

}  // namespace kaviplex
