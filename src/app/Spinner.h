#pragma once
// The small indeterminate indicator beside a running task in the settings:
// an arc that turns while shown.
#include <QWidget>

class QTimer;

namespace kaviplex {

class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* timer_;
    int angle_ = 0;
};

}  // namespace kaviplex
