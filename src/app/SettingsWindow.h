#pragma once
// The settings window and the "Settings..." action that shows it. Every
// window made shows the one settings view model of the process; a closed
// window is kept until the next action replaces it.
#include <QWidget>

#include <memory>

namespace kaviplex {

class SettingsView;
class SettingsViewModel;

// A window titled "Kaviplex Settings", closable only (no minimise, maximise
// or resizing), whose content is one SettingsView. It is made with a content
// area of 450 by 560 and grows to the view's fixed 450 by 600.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    explicit SettingsWindow(SettingsViewModel& model, QWidget* parent = nullptr);
    SettingsView* view() const { return view_; }

private:
    SettingsView* view_;
};

// Brings a visible `window` to the front and stops there, without a refresh.
// Otherwise drops the held window, refreshes the view model, makes a new
// window, centres it and shows it in front without activating the program;
// `window` then holds it.
void showSettings(std::unique_ptr<SettingsWindow>& window, SettingsViewModel& model);

}  // namespace kaviplex
