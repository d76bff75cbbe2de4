#pragma once
// The program's own preview of a screenshot: one shared window, made when it
// is first needed, showing one image scaled to fit and titled with its file
// name: the item its source, a search panel's coordinator, offers. Asking
// again while the window is on screen replaces the image in place; otherwise
// the window comes up as the active window. Only the search panel closes it.
#include <QImage>
#include <QPointer>
#include <QWidget>

namespace kaviplex {

class PreviewCoordinator;

class PreviewPanel : public QWidget {
    Q_OBJECT

public:
    // The one preview window of the process; `create` false gives none until
    // one was made.
    static PreviewPanel* sharedPreviewPanel(bool create = true);

    void setDataSource(PreviewCoordinator* source) { dataSource_ = source; }
    PreviewCoordinator* dataSource() const { return dataSource_; }

    // Asks the source for its item again and shows it.
    void reloadItem();
    // Reloads, then brings the window up as the active window, sized and
    // centred afresh when it was not on screen.
    void showPreview();

    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Hands the keyboard back to the window that had it before, so the
    // application does not lose the focus altogether.
    void closeEvent(QCloseEvent* event) override;

private:
    PreviewPanel();
    QSize initialSize() const;

    QPointer<PreviewCoordinator> dataSource_;
    QPointer<QWidget> previousActiveWindow_;
    QImage image_;
};

}  // namespace kaviplex
