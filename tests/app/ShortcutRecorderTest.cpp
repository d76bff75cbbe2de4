/*
 * Tests ShortcutRecorderField and ShortcutRecorderView. When idle, the field shows the bound
 * HotkeyConfig; a click on its button starts recording, and each key press then either records a
 * new hotkey, is swallowed, or cancels. The Recorder fixture joins the view to a getter and setter
 * over bound_, counting writes in sets_, and gives it a change callback counted in changes_, so a
 * test can see what reached the binding. Presses carry X11 scan codes, and most carry
 * Qt::Key_unknown yet still record, so the field goes by the physical key and not by Qt's key
 * value.
 */
#include "ShortcutRecorderView.h"

#include "Keys.h"

#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace kaviplex {
namespace {

// X11 key codes (native scan codes) of a US keyboard.
constexpr quint32 keyK = 45, keySemicolon = 47, keyEscape = 9, keyShiftL = 50, keyControlL = 37, keySuperR = 134,
                  keyCapsLock = 66, keyPrint = 107;
// These are the default modifiers, held by the fixture's bound_ and by a field made without a
// binding.
constexpr std::uint64_t commandShift = HotkeyConfig::command | HotkeyConfig::shift;

// A key press as the platform delivers it, carrying the physical key.
bool press(QWidget* widget, quint32 scanCode, Qt::KeyboardModifiers modifiers, int key = Qt::Key_unknown) {
    // The scan code goes in the native scan code slot, with the native virtual key and native
    // modifiers left at zero.
    QKeyEvent event(QEvent::KeyPress, key, modifiers, scanCode, 0, 0);
    QApplication::sendEvent(widget, &event);
    // The accepted flag tells whether the field kept the event or let it go on to its parent,
    // which several tests check.
    return event.isAccepted();
}

class Recorder : public ::testing::Test {
protected:
    void SetUp() override {
        // The getter reads bound_ on every call, so a test changes bound_ and calls
        // updateFromBinding to push it. The setter both stores the value and counts the write.
        view_ = std::make_unique<ShortcutRecorderView>(HotkeyBinding{[this] { return bound_; },
                                                                     [this](const HotkeyConfig& h) {
                                                                         bound_ = h;
                                                                         ++sets_;
                                                                     }},
                                                       [this] { ++changes_; });
        // The field belongs to the view, so this raw pointer stays valid only while view_ lives.
        field_ = view_->field();
    }
    void startRecording() {
        field_->button()->click();
        // A failed ASSERT returns from this helper only, so the calling test carries on after it.
        ASSERT_TRUE(field_->isRecording());
    }
    void expectIdleWith(const HotkeyConfig& hotkey) {
        EXPECT_FALSE(field_->isRecording());
        EXPECT_EQ(field_->hotkey(), hotkey);
        // The idle label must give the same text as Keys::shortcutText for the hotkey, so the
        // field and that function agree.
        EXPECT_EQ(field_->label()->text().toStdString(), Keys::shortcutText(hotkey));
        EXPECT_EQ(field_->button()->text(), "Record");
    }

    // Key code 41 with command and shift is the ";" key; the label shows it as "Ctrl+Shift+;",
    // with command written as Ctrl.
    HotkeyConfig bound_{41, commandShift};
    int sets_ = 0;
    int changes_ = 0;
    std::unique_ptr<ShortcutRecorderView> view_;
    ShortcutRecorderField* field_ = nullptr;
};

TEST_F(Recorder, ShowsTheBoundShortcutWhenIdle) {
    expectIdleWith(bound_);
    EXPECT_EQ(field_->label()->text(), "Ctrl+Shift+;");
    const QFont font = field_->label()->font();
    // The label must keep the body text size while the button text is drawn smaller.
    EXPECT_DOUBLE_EQ(font.pointSizeF(), QApplication::font().pointSizeF()) << "the size of the body text";
    // The small button: 11 of the body text's 13.
    EXPECT_DOUBLE_EQ(field_->button()->font().pointSizeF(), QApplication::font().pointSizeF() * 11 / 13);
    EXPECT_EQ(font.weight(), QFont::Medium);
    EXPECT_TRUE(QFontInfo(font).fixedPitch());
    EXPECT_EQ(field_->label()->palette().color(QPalette::WindowText), field_->palette().color(QPalette::WindowText));

    // A change from outside shows at the next update.
    bound_ = HotkeyConfig(49, HotkeyConfig::control | HotkeyConfig::option);
    // updateFromBinding reads bound_ again through the getter, so the idle label follows an
    // outside change.
    view_->updateFromBinding();
    expectIdleWith(bound_);
}

TEST_F(Recorder, RecordsACombinationWithAModifier) {
    startRecording();
    EXPECT_EQ(field_->label()->text(), "Press shortcut...");
    EXPECT_EQ(field_->button()->text(), "Cancel");
    // While recording, the prompt is drawn in this green; when idle, the label takes the field's
    // own text colour.
    EXPECT_EQ(field_->label()->palette().color(QPalette::WindowText), QColor(0x34, 0xC7, 0x59));

    // Ctrl+Shift+K is Command+Shift and the K key.
    EXPECT_TRUE(press(field_, keyK, Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_K));
    // Scan code 45, the K key, is stored as key code 40, and Control with Shift becomes command
    // with shift.
    expectIdleWith(HotkeyConfig(40, commandShift));
    EXPECT_EQ(bound_, HotkeyConfig(40, commandShift));
    EXPECT_EQ(sets_, 1);
    // One recorded shortcut gives exactly one write and one change report.
    EXPECT_EQ(changes_, 1);

    // The same shortcut again is reported all the same.
    startRecording();
    press(field_, keyK, Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_K);
    // Recording the value that is already bound still counts as a change report.
    EXPECT_EQ(changes_, 2);
}

TEST_F(Recorder, KeepsOnlyTheFourModifiers) {
    // Control maps to command, Meta to control and Alt to option. The keypad and group-switch
    // flags are dropped, and all four together give HotkeyConfig::mask.
    const std::pair<Qt::KeyboardModifiers, std::uint64_t> cases[] = {
        {Qt::ControlModifier | Qt::KeypadModifier, HotkeyConfig::command},
        {Qt::MetaModifier, HotkeyConfig::control},
        {Qt::AltModifier | Qt::GroupSwitchModifier, HotkeyConfig::option},
        {Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier, HotkeyConfig::mask},
    };
    for (auto [modifiers, flags] : cases) {
        startRecording();
        press(field_, keySemicolon, modifiers);
        // Scan code 47, the semicolon key, becomes key code 41 in every case; only the modifiers
        // differ.
        expectIdleWith(HotkeyConfig(41, flags));
    }
}

TEST_F(Recorder, IgnoresKeysThatCannotFormAShortcut) {
    // Each press here is swallowed without ending the recording: a key with no modifier of the
    // four, a modifier key on its own, Caps Lock, a key that has no number, or a scan code of 0.
    const std::pair<quint32, Qt::KeyboardModifiers> cases[] = {
        {keyK, Qt::NoModifier},  // no modifier
        {keyK, Qt::KeypadModifier},  // no modifier of the four
        {keyShiftL, Qt::ShiftModifier},  // a modifier key alone
        {keyControlL, Qt::ControlModifier},
        {keySuperR, Qt::MetaModifier},
        {keyCapsLock, Qt::NoModifier},
        {keyPrint, Qt::ControlModifier},  // a key without a number
        {0, Qt::ControlModifier},  // no physical key at all
    };
    startRecording();
    for (auto [scanCode, modifiers] : cases) {
        // Such a press is still accepted, so while recording it does not leak to the parent.
        EXPECT_TRUE(press(field_, scanCode, modifiers)) << scanCode << " is consumed";
        EXPECT_TRUE(field_->isRecording()) << scanCode;
        EXPECT_EQ(field_->label()->text(), "Press shortcut...");
    }
    // After all the rejected presses nothing was reported, and the hotkey stays the bound one.
    EXPECT_EQ(changes_, 0);
    EXPECT_EQ(field_->hotkey(), bound_);
}

TEST_F(Recorder, EscapeAndCancelKeepTheShortcut) {
    // Escape cancels with or without Control, so Ctrl+Escape can never be recorded.
    for (Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        startRecording();
        press(field_, keyEscape, modifiers, Qt::Key_Escape);
        expectIdleWith(bound_);
    }
    startRecording();
    // While recording, the button reads "Cancel"; a second click ends the recording and leaves the
    // binding untouched.
    field_->button()->click();
    expectIdleWith(bound_);
    EXPECT_EQ(sets_, 0);
    EXPECT_EQ(changes_, 0);
}

// An update during recording takes the new hotkey but keeps the prompt on screen until recording
// ends.
TEST_F(Recorder, UpdateWhileRecordingKeepsThePrompt) {
    startRecording();
    bound_ = HotkeyConfig(49, HotkeyConfig::command);
    view_->updateFromBinding();
    EXPECT_EQ(field_->label()->text(), "Press shortcut...");
    EXPECT_EQ(field_->hotkey(), bound_);
}

// Keys the recorder does not take go on to the widget around it.
class KeyCatcher : public QWidget {
public:
    int presses = 0;

protected:
    // Counts every press that reaches the parent, whatever its key.
    void keyPressEvent(QKeyEvent*) override { ++presses; }
};

TEST(RecorderField, PassesKeysOnWhenIdleAndHoldsThemWhileRecording) {
    KeyCatcher window;
    // A field made with no binding starts with the default (41, command and shift) and is owned by
    // the window as its Qt parent.
    auto* field = new ShortcutRecorderField(&window);
    EXPECT_EQ(field->hotkey(), HotkeyConfig(41, commandShift));

    // When idle, the field leaves even a valid combination unaccepted, so the parent receives it
    // and nothing is recorded.
    press(field, keyK, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window.presses, 1);
    EXPECT_EQ(field->hotkey(), HotkeyConfig(41, commandShift));

    // While recording, application shortcuts do not take the keys first.
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Q, Qt::ControlModifier, 24, 0, 0);
    QApplication::sendEvent(field, &override);
    // When idle, the override is left unaccepted, so application shortcuts still fire.
    EXPECT_FALSE(override.isAccepted());
    field->button()->click();
    QKeyEvent recordingOverride(QEvent::ShortcutOverride, Qt::Key_Q, Qt::ControlModifier, 24, 0, 0);
    QApplication::sendEvent(field, &recordingOverride);
    // While recording, accepting the override makes Qt deliver the key to the field as a plain
    // press instead of firing a shortcut.
    EXPECT_TRUE(recordingOverride.isAccepted());
    // Tab moves no focus and is no shortcut; Ctrl+Tab is one.
    press(field, 23, Qt::NoModifier, Qt::Key_Tab);
    EXPECT_TRUE(field->isRecording());
    press(field, 23, Qt::ControlModifier, Qt::Key_Tab);
    // Control with Tab (scan code 23) records as key code 48 with command.
    EXPECT_EQ(field->hotkey(), HotkeyConfig(48, HotkeyConfig::command));
    // Neither Tab press reached the parent, whose count is still the one idle press.
    EXPECT_EQ(window.presses, 1);
}

TEST(RecorderField, RecordTakesTheFocusAndKeepsItsStateWhenFocusMoves) {
    QWidget window;
    auto* field = new ShortcutRecorderField(&window);
    auto* other = new QPushButton("other", &window);
    other->move(0, 60);
    window.show();
    // The window is activated so that focus can move inside it on the offscreen platform.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    field->button()->click();
    // Starting to record gives the field the focus.
    EXPECT_TRUE(field->hasFocus());
    // Moving the focus away does not cancel: the field stays in recording, with prompt and
    // "Cancel" still shown.
    other->setFocus();
    EXPECT_TRUE(field->isRecording());
    EXPECT_EQ(field->label()->text(), "Press shortcut...");
    EXPECT_EQ(field->button()->text(), "Cancel");
}

}  // namespace
}  // namespace kaviplex
