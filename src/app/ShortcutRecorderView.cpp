#include "ShortcutRecorderView.h"

#include "KeyMap.h"
#include "Keys.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace kaviplex {
namespace {

// The button's title two points below the body text (11 of 13).
constexpr qreal buttonTextScale = 11.0 / 13.0;
constexpr int spacing = 8;
const QColor recordingColor{0x34, 0xC7, 0x59};  // the label is green while recording

}  // namespace

ShortcutRecorderField::ShortcutRecorderField(QWidget* parent)
    : QWidget(parent), label_(new QLabel(this)), button_(new QPushButton(this)) {
    setFocusPolicy(Qt::StrongFocus);

    // Monospaced, at the size of the body text beside it.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(QWidget::font().pointSizeF());
    font.setWeight(QFont::Medium);
    label_->setFont(font);
    label_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    label_->setTextFormat(Qt::PlainText);  // the desktop's words are shown as they are
    // Wrapped, so that a long name of the trigger takes more lines, not more
    // width than the window has.
    label_->setWordWrap(true);

    button_->setText(recordTitle);
    QFont small = button_->font();
    small.setPointSizeF(QWidget::font().pointSizeF() * buttonTextScale);
    button_->setFont(small);
    connect(button_, &QPushButton::clicked, this, &ShortcutRecorderField::toggleRecording);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addWidget(label_);
    row->addWidget(button_);

    updateLabel();
}

void ShortcutRecorderField::updateLabel() {
    if (isRecording_) {
        QPalette green;
        green.setColor(QPalette::WindowText, recordingColor);
        label_->setPalette(green);
        label_->setText(recordingText);
        button_->setText(cancelTitle);
    } else {
        label_->setPalette(QPalette());  // the window's own text colour
        label_->setText(triggerDescription_.isEmpty() ? QString::fromStdString(Keys::shortcutText(hotkey_))
                                                      : triggerDescription_);
        button_->setText(recordTitle);
    }
}

void ShortcutRecorderField::toggleRecording() {
    isRecording_ = !isRecording_;
    updateLabel();
    if (isRecording_)
        setFocus(Qt::OtherFocusReason);
}

bool ShortcutRecorderField::event(QEvent* event) {
    // While recording every key belongs to the field: application shortcuts
    // do not take it and Tab does not move the focus.
    if (isRecording_ && event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (isRecording_ && event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

void ShortcutRecorderField::keyPressEvent(QKeyEvent* event) {
    if (!isRecording_) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();

    // A key without a number (print screen, media keys) cannot be stored; a
    // modifier key pressed alone records nothing.
    const auto keyNumber = KeyMap::keyNumber(event->nativeScanCode());
    if (!keyNumber || Keys::byNumber(*keyNumber)->isModifier)
        return;
    if (*keyNumber == Keys::escape) {
        isRecording_ = false;
        updateLabel();
        return;
    }
    const std::uint64_t modifiers = KeyMap::flagsFromQt(event->modifiers()) & HotkeyConfig::mask;
    if (modifiers == 0)
        return;

    hotkey_ = HotkeyConfig(*keyNumber, modifiers);
    isRecording_ = false;
    updateLabel();
    if (onRecorded_)
        onRecorded_(hotkey_);
}

ShortcutRecorderView::ShortcutRecorderView(HotkeyBinding hotkey, std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent),
      hotkey_(std::move(hotkey)),
      onChanged_(std::move(onChanged)),
      field_(new ShortcutRecorderField(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field_);

    field_->setOnRecorded([this](const HotkeyConfig& recorded) {
        hotkey_.set(recorded);
        if (onChanged_)
            onChanged_();
    });
    updateFromBinding();
}

void ShortcutRecorderView::updateFromBinding(const QString& triggerDescription) {
    field_->setHotkey(hotkey_.get());
    field_->setTriggerDescription(triggerDescription);
    field_->updateLabel();
}

}  // namespace kaviplex
