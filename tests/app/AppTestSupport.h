#pragma once
// Fixtures of the widget tests: a real store in a temporary home filled with
// records whose image files the test draws, a recorder of the files the
// program hands to the desktop, and ways to break the store the way a real
// fault would (its tables gone under it).
#include "Database.h"
#include "Models.h"
#include "Search.h"
#include "SearchViewModel.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QColor>
#include <QDesktopServices>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kaviplex::test {

// Records every URL the program asks the desktop to open.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    OpenedUrls() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler("file"); }

    QStringList paths;
    QList<QUrl> urls;

    // Waits (the program hands files over a tenth of a second later) until
    // something was opened.
    bool waitForAny(int milliseconds = 2000) {
        return QTest::qWaitFor([this] { return !paths.isEmpty(); }, milliseconds);
    }

public slots:
    void open(const QUrl& url) {
        paths << url.toLocalFile();
        urls << url;
    }
};

// Waits until the newest query's results have landed in the model (they
// come from its worker thread through the event loop).
inline bool waitForResults(const SearchViewModel& model, int milliseconds = 10000) {
    return QTest::qWaitFor([&model] { return !model.isSearching(); }, milliseconds);
}

// Long enough for several looks at the store (StoreCheck): a model that
// follows the store has had its chance to show a write by then.
inline void waitSeveralLooks() {
    QTest::qWait(5 * StoreCheck::intervalMs);
}

// Written by the path's bytes, so a name that is not UTF-8 is made as it is.
inline void writeImage(const std::string& path, QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const std::string format = std::filesystem::path(path).extension().string().substr(1);
    image.save(&buffer, format.c_str());
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
}

// An image the recogniser reads as `text`: black on white, large and plain.
inline bool writeTextImage(const std::string& path, const QString& text) {
    QImage image(640, 160, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.setFont(QFont("DejaVu Sans", 36));
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    painter.end();
    return image.save(QString::fromStdString(path));
}

// A store file as a newer version of the program leaves it: one record and a
// migration this build does not know, so it opens read-only.
inline void writeNewerVersionStore(const std::string& file) {
    Database(file).insert(Screenshot{"A", "/x/a.png", Clock::now(), "text", 0});
    sqlite3* connection = nullptr;
    sqlite3_open(file.c_str(), &connection);
    sqlite3_exec(connection, "INSERT INTO applied_migrations VALUES ('v99')", nullptr, nullptr, nullptr);
    sqlite3_close(connection);
}

class StoreTest : public HomeTest {
protected:
    std::string dbPath_ = home_ / "kaviplex-test.db";
    std::shared_ptr<Database> db_ = std::make_shared<Database>(dbPath_);

    Search search() const { return Search(db_); }

    // A record made `ageMinutes` ago with its own image file in `color`,
    // written through `store` (none: db_).
    Screenshot add(const std::string& name, const std::string& text, int ageMinutes, QColor color = Qt::darkCyan,
                   Database* store = nullptr) {
        const std::string path = home_ / name;
        writeImage(path, QSize(320, 200), color);
        Screenshot shot;
        shot.id = "id-" + name;
        shot.path = path;
        shot.createdAt =
            std::chrono::time_point_cast<std::chrono::milliseconds>(Clock::now()) - std::chrono::minutes(ageMinutes);
        shot.ocrText = text;
        (store ? *store : *db_).insert(shot);
        return shot;
    }

    // Runs SQL on the store's file through a connection of its own.
    void execOnStore(const char* sql) {
        sqlite3* connection = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath_.c_str(), &connection), SQLITE_OK);
        char* error = nullptr;
        const int rc = sqlite3_exec(connection, sql, nullptr, nullptr, &error);
        sqlite3_close(connection);
        ASSERT_EQ(rc, SQLITE_OK) << (error ? error : "");
    }
    void breakSearch() { execOnStore("DROP TABLE screenshots_fts"); }
    void breakStore() { execOnStore("DROP TABLE screenshots_fts; DROP TABLE screenshots"); }

    std::int64_t openCount(const std::string& path) {
        std::optional<Screenshot> shot = db_->screenshotByPath(path);
        return shot ? shot->openCount : -1;
    }
};

}  // namespace kaviplex::test
