#pragma once
// The shortcut recorder of the settings window: the current shortcut in a
// monospaced label beside a "Record" button, named with this desktop's keys
// ("Ctrl+Shift+;"). After "Record" it captures one key combination holding at
// least one of Ctrl, Alt, Shift or Super and reports it; Escape or "Cancel"
// ends recording and keeps the shortcut.
// Keys are read by their physical position (the native scan code), so the
// recorded shortcut is the one the global grab uses. Where the desktop names
// the trigger in force itself (the portal's description of it, or its own
// keyboard settings owning the shortcut), the label shows the desktop's
// words instead, as they are; while the shortcut is not in force, it says
// so. A long text wraps.
//
// ShortcutRecorderField does the capturing; ShortcutRecorderView connects it
// to a two-way binding of the shortcut being edited and a callback run after
// each recording. Neither saves nor registers anything.
#include "Config.h"

#include <QWidget>

#include <functional>

class QKeyEvent;
class QLabel;
class QPushButton;

namespace kaviplex {

class ShortcutRecorderField : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* recordingText = "Press shortcut...";
    static constexpr const char* recordTitle = "Record";
    static constexpr const char* cancelTitle = "Cancel";

    explicit ShortcutRecorderField(QWidget* parent = nullptr);

    HotkeyConfig hotkey() const { return hotkey_; }
    // Does not refresh the label: the caller calls updateLabel().
    void setHotkey(const HotkeyConfig& hotkey) { hotkey_ = hotkey; }
    void setOnRecorded(std::function<void(const HotkeyConfig&)> onRecorded) { onRecorded_ = std::move(onRecorded); }
    // Empty: the label names `hotkey`. Does not refresh the label either.
    void setTriggerDescription(const QString& description) { triggerDescription_ = description; }
    bool isRecording() const { return isRecording_; }

    void updateLabel();

    QLabel* label() const { return label_; }
    QPushButton* button() const { return button_; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void toggleRecording();

private:
    HotkeyConfig hotkey_;  // the default shortcut until one is set or recorded
    QString triggerDescription_;
    std::function<void(const HotkeyConfig&)> onRecorded_;
    bool isRecording_ = false;
    QLabel* label_;
    QPushButton* button_;
};

// A two-way view of a value held elsewhere.
struct HotkeyBinding {
    std::function<HotkeyConfig()> get;
    std::function<void(const HotkeyConfig&)> set;
};

class ShortcutRecorderView : public QWidget {
    Q_OBJECT
public:
    ShortcutRecorderView(HotkeyBinding hotkey, std::function<void()> onChanged, QWidget* parent = nullptr);

    // Shows the binding's current value, or the desktop's description of the
    // trigger in force when one is given; call it whenever either changes.
    // While recording, the label stays at "Press shortcut...".
    void updateFromBinding(const QString& triggerDescription = QString());

    ShortcutRecorderField* field() const { return field_; }

private:
    HotkeyBinding hotkey_;
    std::function<void()> onChanged_;
    ShortcutRecorderField* field_;
};

}  // namespace kaviplex
