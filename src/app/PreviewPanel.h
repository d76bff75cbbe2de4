#pragma once
// The program's own preview of a screenshot: one shared window, made when it
// is first needed, showing one image scaled to fit and titled with its file
// name. A search panel's coordinator is its source of items: it always offers
// one, the file most recently asked for. Asking again while the window is on
// screen replaces the image in place; otherwise the window comes up as the
// active window. Only the search panel closes it.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>
#include <string>

namespace kaviplex {

class PreviewItem {
public:
    explicit PreviewItem(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    QUrl previewItemURL() const;
    QString previewItemTitle() const;  // the last path component; a trailing "/" is ignored

private:
    std::string path_;
};

class PreviewCoordinator : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::optional<PreviewItem>& currentItem() const { return currentItem_; }
    void show(const std::string& path);

    // The preview window's questions to its source: how many images it may
    // show (always one here), and which (the latest asked for, at any index).
    int numberOfPreviewItems() const { return 1; }
    const PreviewItem* previewItem(int index) const;

private:
    std::optional<PreviewItem> currentItem_;
};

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
