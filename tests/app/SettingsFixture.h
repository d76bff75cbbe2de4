#pragma once
// What the settings tests share: dialogs answered by the test, a home with a
// real store, a real indexer and the settings view model over them, and a
// way to keep the indexer busy.
#include "Config.h"
#include "Database.h"
#include "Indexer.h"
#include "SettingsViewModel.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QString>
#include <QTest>

#include <sqlite3.h>
#include <asio/post.hpp>

#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace kaviplex::test {

// Answers the settings dialogs from a script and keeps what they were asked.
class ScriptedDialogs : public SettingsDialogs {
public:
    std::deque<QString> chosenDirectories;  // next answers of the chooser; a null string or none: cancelled
    bool confirmAnswer = true;

    std::vector<QString> chooserMessages;
    std::vector<std::pair<QString, QString>> notices;
    std::vector<std::vector<QString>> confirmations;  // message, informative text, buttons

    std::optional<QString> chooseDirectory(const QString& message) override {
        chooserMessages.push_back(message);
        if (chosenDirectories.empty())
            return std::nullopt;
        const QString answer = chosenDirectories.front();
        chosenDirectories.pop_front();
        if (answer.isNull())
            return std::nullopt;
        return answer;
    }
    void showNotice(const QString& message, const QString& informativeText) override {
        notices.emplace_back(message, informativeText);
    }
    bool confirm(const QString& message, const QString& informativeText, const QString& confirmButton,
                 const QString& cancelButton) override {
        confirmations.push_back({message, informativeText, confirmButton, cancelButton});
        return confirmAnswer;
    }
};

// Holds the indexer's executor busy until released, so a task started
// meanwhile stays running.
class BusyIndexer {
public:
    explicit BusyIndexer(Indexer& indexer) {
        asio::post(indexer.executor(), [future = release_.get_future().share()] { future.wait(); });
    }
    ~BusyIndexer() { release(); }
    void release() {
        if (!released_)
            release_.set_value();
        released_ = true;
    }

private:
    std::promise<void> release_;
    bool released_ = false;
};

class SettingsTest : public HomeTest {
protected:
    const std::string dbPath_ = (home_.path() / "kaviplex.db").string();
    std::shared_ptr<Database> db_ = std::make_shared<Database>(dbPath_);
    std::shared_ptr<Indexer> indexer_ = std::make_shared<Indexer>(db_);
    ScriptedDialogs* dialogs_ = nullptr;
    std::unique_ptr<SettingsViewModel> model_;
    int directoriesSaved_ = 0;
    std::vector<HotkeyConfig> hotkeysSaved_;
    std::optional<ScopedEnv> blockedData_;

    // A view model over a configuration that watches `watched`.
    SettingsViewModel& makeModel(const std::vector<std::string>& watched = {}) {
        AppConfig config;
        config.watchedDirectories = watched;
        config.save();
        auto dialogs = std::make_unique<ScriptedDialogs>();
        dialogs_ = dialogs.get();
        model_ = std::make_unique<SettingsViewModel>(db_, indexer_, std::move(dialogs));
        model_->onDirectoriesChanged = [this] { ++directoriesSaved_; };
        model_->onHotkeyChanged = [this](const HotkeyConfig& hotkey) { hotkeysSaved_.push_back(hotkey); };
        return *model_;
    }

    // Runs the event loop until `tasks` tasks have started and ended.
    bool waitForTasks(QSignalSpy& isIndexingChanges, int tasks = 1) {
        return QTest::qWaitFor([&] { return isIndexingChanges.count() >= 2 * tasks && !model_->isIndexing(); }, 60000);
    }

    std::string configFile() const { return dataDir() + "/config.json"; }

    // Makes every save of config.json fail until unblockConfigSaves(): the
    // data folder would have to be made inside a plain file. Returns how the
    // error's text starts.
    std::string blockConfigSaves() {
        const std::string blocker = (home_.path() / "blocker").string();
        writeFile(blocker, "");
        blockedData_.emplace("XDG_DATA_HOME", blocker);
        return "filesystem error: cannot create a temporary file: Not a directory [" + blocker +
               "/Kaviplex/.config.json.";
    }
    void unblockConfigSaves() { blockedData_.reset(); }

    Screenshot record(const std::string& path, const std::string& text = "", std::optional<Blob> embedding = {}) {
        static int next = 0;
        Screenshot screenshot;
        screenshot.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + ++next);
        screenshot.path = path;
        screenshot.createdAt = Clock::now();
        screenshot.ocrText = text;
        screenshot.embedding = std::move(embedding);
        return screenshot;
    }

    // Makes every later query of the store fail, from another connection.
    void breakStore() {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath_.c_str(), &other), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(other, "DROP TABLE screenshots", nullptr, nullptr, &error), SQLITE_OK) << error;
        sqlite3_free(error);
        sqlite3_close(other);
    }
};

}  // namespace kaviplex::test
