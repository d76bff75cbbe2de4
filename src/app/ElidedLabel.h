#pragma once
// One line of text that loses its head, middle or tail when too long: the
// settings show a watched folder's path and a task's status in one.
#include <QString>
#include <QWidget>

namespace kaviplex {

class ElidedLabel : public QWidget {
public:
    ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    QString displayedText() const;  // as drawn at the current width
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
    QString text_;
};

}  // namespace kaviplex
