/*
 * Keeps one process-wide preview window, made on first need and deleted when the application is
 * about to quit. reloadItem asks the source for item 0 and loads its file into image_, which
 * paintEvent fits inside a margin. showPreview reloads, then sizes and centres the window only
 * when it was hidden, remembering the window that was active before so closeEvent can hand the
 * keyboard back. Escape or Space closes it.
 */
#include "PreviewPanel.h"

#include "PreviewCoordinator.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include <fstream>
#include <iterator>

namespace kaviplex {
namespace {

constexpr qreal screenShare = 0.7;  // a new window covers at most this much of the screen
constexpr QSize smallestSize(400, 300);
constexpr int margin = 8;

// Read by its bytes: QImage's own file name would lose a name that is not UTF-8.
QImage loadImage(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return QImage::fromData(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

}  // namespace

PreviewPanel* PreviewPanel::sharedPreviewPanel(bool create) {
    // QPointer empties itself when the window is deleted, so a later call with create true makes a
    // new one.
    static QPointer<PreviewPanel> shared;
    if (!shared && create && QCoreApplication::instance()) {
        shared = new PreviewPanel;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, shared.data(),
                         &QObject::deleteLater);
    }
    return shared;
}

PreviewPanel::PreviewPanel() : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint) {
    // Closing the preview never ends the application, even as its last visible window.
    setAttribute(Qt::WA_QuitOnClose, false);
    setMinimumSize(200, 150);
}

void PreviewPanel::reloadItem() {
    const PreviewItem* item =
        dataSource_ && dataSource_->numberOfPreviewItems() > 0 ? dataSource_->previewItem(0) : nullptr;
    if (!item) {
        image_ = QImage();
        setWindowTitle(QString());
    } else {
        image_ = loadImage(item->path());
        setWindowTitle(item->previewItemTitle());
    }
    update();
}

QSize PreviewPanel::initialSize() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With a 1920x1080 available area the limit is 1344x756; a 2000x1000 image plus margins,
    // 2016x1016, is scaled to about 1344x677.
    const QSize limit = screen ? (QSizeF(screen->availableGeometry().size()) * screenShare).toSize() : QSize(1024, 768);
    QSize size = image_.isNull() ? smallestSize : image_.size() + QSize(2 * margin, 2 * margin);
    if (size.width() > limit.width() || size.height() > limit.height())
        size.scale(limit, Qt::KeepAspectRatio);
    // Each side is raised to at least 400x300 on its own, so a very thin image's window does not
    // keep the image's shape.
    return size.expandedTo(smallestSize);
}

void PreviewPanel::showPreview() {
    reloadItem();
    if (!isVisible()) {
        // Recorded only while hidden, and never the preview itself, so closing returns to the
        // window from before.
        if (QWidget* active = QApplication::activeWindow(); active != this)
            previousActiveWindow_ = active;
        resize(initialSize());
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    show();
    raise();
    activateWindow();
}

void PreviewPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    if (image_.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    const QSizeF fitted = QSizeF(image_.size()).scaled(area.size(), Qt::KeepAspectRatio);
    painter.drawImage(QRectF(area.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), image_);
}

void PreviewPanel::closeEvent(QCloseEvent* event) {
    // Activated before the preview goes: once no window of the application
    // has the keyboard, the search panel hides itself.
    if (previousActiveWindow_ && previousActiveWindow_->isVisible())
        previousActiveWindow_->activateWindow();
    // Cleared so the next opening records afresh.
    previousActiveWindow_ = nullptr;
    QWidget::closeEvent(event);
}

void PreviewPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Space) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace kaviplex
