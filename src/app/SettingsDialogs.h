#pragma once
// The three dialogs the settings may show, so that something other than a
// person can answer them.
#include <QString>

#include <optional>

namespace kaviplex {

class SettingsDialogs {
public:
    virtual ~SettingsDialogs() = default;
    // A folders-only chooser for one folder; none when cancelled.
    virtual std::optional<QString> chooseDirectory(const QString& message) = 0;
    // A notice with the platform's single default button.
    virtual void showNotice(const QString& message, const QString& informativeText) = 0;
    // A warning with two buttons, `confirmButton` added first; true when it was chosen.
    virtual bool confirm(const QString& message, const QString& informativeText, const QString& confirmButton,
                         const QString& cancelButton) = 0;
};

}  // namespace kaviplex
