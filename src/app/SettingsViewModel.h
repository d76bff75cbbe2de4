#pragma once
// The state behind the settings window: the watched folders, the index
// counts, the progress of the indexing work started from the window or at
// launch, the launch-at-login switch and the global shortcut being edited. It
// turns the window's actions into configuration changes, indexer work and the
// autostart entry, and tells the application about a saved folder list or
// shortcut and a new store through callbacks. It also gathers what stands in
// the user's way (an index that cannot be read or written, a configuration
// kept aside, a watched folder that is gone, a folder that cannot be read or
// watched, a full disk, a failed save) as lines for the window, each written to the log
// once when it appears, and offers the way out of a damaged index: moving it
// aside for a new one. Its tasks run one at a time, in the order they were
// started, so the window shows one task from its start to its end. While it
// follows the store (its window is shown), the counts follow the store's
// writes and the problems are gathered again, the watched folders looked at,
// a few times a second. Main
// thread only; its tasks leave the main thread only inside the awaited
// indexer calls.
#include "Config.h"
#include "Indexer.h"
#include "SettingsDialogs.h"
#include "StoreCheck.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

Q_DECLARE_METATYPE(kaviplex::HotkeyConfig)

namespace kaviplex {

class Database;

class SettingsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList directories READ directories NOTIFY directoriesChanged)
    Q_PROPERTY(qint64 totalCount READ totalCount NOTIFY totalCountChanged)
    Q_PROPERTY(qint64 withTextCount READ withTextCount NOTIFY withTextCountChanged)
    Q_PROPERTY(qint64 withEmbeddingsCount READ withEmbeddingsCount NOTIFY withEmbeddingsCountChanged)
    Q_PROPERTY(bool isIndexing READ isIndexing NOTIFY isIndexingChanged)
    Q_PROPERTY(QString indexingStatus READ indexingStatus NOTIFY indexingStatusChanged)
    Q_PROPERTY(double indexingProgress READ indexingProgress NOTIFY indexingProgressChanged)
    Q_PROPERTY(qint64 indexingCurrent READ indexingCurrent NOTIFY indexingCurrentChanged)
    Q_PROPERTY(qint64 indexingTotal READ indexingTotal NOTIFY indexingTotalChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(kaviplex::HotkeyConfig hotkey READ hotkey WRITE setHotkey NOTIFY hotkeyChanged)
    Q_PROPERTY(QStringList problems READ problems NOTIFY problemsChanged)
    Q_PROPERTY(bool storeDamaged READ storeDamaged NOTIFY storeDamagedChanged)
    Q_PROPERTY(
        QString triggerDescription READ triggerDescription WRITE setTriggerDescription NOTIFY triggerDescriptionChanged)

public:
    // The way out of a damaged index, as the buttons that offer it name it.
    static constexpr auto moveAsideButton = "Move Aside and Re-index";

    // Loads the configuration and reads the autostart entry back (which applies
    // it again), and takes up what the indexer stopped for a full disk once it
    // finds room (resumeStoppedWork()). No dialogs: the Qt ones.
    SettingsViewModel(std::shared_ptr<Database> db, std::shared_ptr<Indexer> indexer,
                      std::unique_ptr<SettingsDialogs> dialogs = nullptr, QObject* parent = nullptr);
    ~SettingsViewModel() override;

    QStringList directories() const { return directories_; }
    qint64 totalCount() const { return totalCount_; }
    qint64 withTextCount() const { return withTextCount_; }
    qint64 withEmbeddingsCount() const { return withEmbeddingsCount_; }
    bool isIndexing() const { return isIndexing_; }
    QString indexingStatus() const { return indexingStatus_; }
    double indexingProgress() const { return indexingProgress_; }
    qint64 indexingCurrent() const { return indexingCurrent_; }
    qint64 indexingTotal() const { return indexingTotal_; }
    bool launchAtLogin() const { return launchAtLogin_; }
    HotkeyConfig hotkey() const { return hotkey_; }
    // One line for a person per problem, in this order: the index (a file
    // put in its place or its deletion, for the rest of the run; why it
    // cannot be read or written; why it could not be moved aside), its disk,
    // config.json, each watched folder, the subfolders the last scans could
    // not read, the watched folders the system's limits leave unwatched, the
    // last save of the folder list and of the shortcut. Empty when all is
    // well.
    QStringList problems() const { return problems_; }
    // Whether the store was found damaged (as of the last look at the
    // problems): the window then offers to move it aside.
    bool storeDamaged() const { return storeDamaged_; }
    // How the desktop names the global shortcut in force, word for word,
    // where the desktop chose or names it (the portal's trigger description,
    // or that its keyboard settings own it); or the shortcut with what keeps
    // it from working while it is not in force; empty when the shortcut in
    // `hotkey` is the one in force. The application sets it.
    QString triggerDescription() const { return triggerDescription_; }

    // Every assignment, also of the value already held, registers (true) or
    // unregisters (false) the autostart entry; only a change notifies.
    void setLaunchAtLogin(bool enabled);
    void setHotkey(const HotkeyConfig& hotkey);
    void setTriggerDescription(const QString& description);

    // Reloads the three counts (0 when the store cannot be read), the login
    // item's state and the problems; looks at each watched folder once.
    void refresh();
    // From start to stop, every StoreCheck interval: the counts when the store
    // was written since the last look, and the problems. The settings window
    // does while it is shown.
    void startFollowingStore();
    void stopFollowingStore();
    bool isFollowingStore() const { return storeCheck_->isActive(); }
    // Lets the user choose a folder and adds it, unless it is listed or lies
    // inside a watched folder; watched folders inside it make way for it.
    void pickDirectory();
    // After the user confirms, forgets the folder and removes its records.
    void removeDirectory(const QString& path);
    // Cleans up, re-scans every folder and backfills, in the background. A
    // damaged store cannot be re-indexed in place: it offers to move it
    // aside first, as confirmMovingDamagedStoreAside() does.
    void reindexAll();
    // Asks the user, then moves the damaged store aside as
    // moveDamagedStoreAside() does.
    void confirmMovingDamagedStoreAside();
    // As a task: moves the damaged store aside, keeping its files, opens a
    // new one in its place, runs onStoreReplaced and re-indexes every
    // watched folder into it with the steps of reindexAll(). A failure
    // leaves the damaged files where they were and stays among the
    // problems until the store is moved aside. Nothing when the store is
    // not damaged by the time the task starts.
    void moveDamagedStoreAside();
    // Scans every watched folder with its subfolders for images not yet
    // indexed, as the task a newly added folder gets. Nothing, and no task,
    // when no folder is watched or the store cannot take new records. The
    // program calls it at launch for what arrived while it was not running.
    void indexWatchedDirectories();
    // Embeds again, as a task with progress, the records whose vectors an
    // earlier model wrote (of another length than the indexer's); nothing,
    // and no task, when there are none. The program calls it at launch,
    // after the scan.
    void embedOutdatedRecords();
    // Starts again, as tasks in the order of a re-index, the work a full
    // disk stopped: the clean-up, the scan of each folder still watched, the
    // backfills.
    void resumeStoppedWork(const Indexer::StoppedWork& work);
    // Saves `hotkey` and reports it, also when the save fails; a failure
    // stays among the problems until a save succeeds. What another program
    // wrote to config.json meanwhile is kept: a folder list changed there
    // becomes this one and is reported too.
    void saveHotkey();

    // The callback a scan or a backfill reports to; called on the indexer's
    // executor, it only hands each report to the main thread. The status
    // reads "<activity> <file name> (current/total)".
    Indexer::ProgressCallback progressHandler(const QString& activity = "Indexing");
    // The line that says config.json could not be read as this run's
    // configuration, and where a copy of it is; none when it was read.
    static std::optional<QString> configProblem();
    // The store's counts, "With embeddings" counting only vectors of the
    // indexer's length.
    Database::Counts currentCounts();

    // Run after the folder list was saved, and after a shortcut was saved;
    // each also when a save found it changed in config.json by another program.
    std::function<void()> onDirectoriesChanged;
    std::function<void(const HotkeyConfig&)> onHotkeyChanged;
    // Run when a new store has taken the damaged one's place, before
    // anything is indexed into it, and when the store found another file
    // at its path (or none) and opened that: whatever holds a connection of
    // its own to the file opens it anew.
    std::function<void()> onStoreReplaced;

Q_SIGNALS:
    void directoriesChanged();
    void totalCountChanged();
    void withTextCountChanged();
    void withEmbeddingsCountChanged();
    void isIndexingChanged();
    void indexingStatusChanged();
    void indexingProgressChanged();
    void indexingCurrentChanged();
    void indexingTotalChanged();
    void launchAtLoginChanged();
    void hotkeyChanged();
    void problemsChanged();
    void storeDamagedChanged();
    void triggerDescriptionChanged();

private:
    void setDirectories(const QStringList& directories);
    void setTotalCount(qint64 count);
    void setWithTextCount(qint64 count);
    void setWithEmbeddingsCount(qint64 count);
    void setIsIndexing(bool indexing);
    void setIndexingStatus(const QString& status);
    void setIndexingProgress(double progress);
    void setIndexingCurrent(qint64 current);
    void setIndexingTotal(qint64 total);

    void updateLaunchAtLogin();
    void refreshCounts();
    void storeChecked(bool storeChanged);
    // Once the store opened a file put at its path: the callback, the counts
    // and the problems follow it.
    void followReplacedStore();
    // Saves a change of the folder list; the shortcut follows config.json.
    void saveDirectories(const std::function<void(std::vector<std::string>&)>& change);
    // Saves `change` onto what config.json holds now (config_ with the
    // change, unless another program wrote the file since config_ was read
    // or written), and config_ becomes what was saved; on failure config_
    // takes the change all the same. The failure's line, or none when it was
    // saved.
    std::optional<QString> saveConfig(const QString& what, const std::function<void(AppConfig&)>& change);
    // The folder list and the shortcut follow config_; the problems are
    // gathered again.
    void followConfig();
    // Gathers the problems again and logs each line that was not shown before.
    void updateProblems();
    // Queues a task: `begin` runs once the code that started it has returned
    // and every task started before has finished; it sets the task's status
    // and ends with finishTask().
    void startTask(std::function<void()> begin);
    void startNextTask();
    void finishTask();
    void startIndexingTask(const QStringList& paths);
    void startRemovalTask(const QString& name, const QString& path);
    void startEmbeddingTask(const QString& activity);
    // A task of one indexer operation without progress of its own.
    void startSimpleTask(const QString& status, std::function<asio::awaitable<int>()> operation);
    void reindexStep(std::size_t step);

    QStringList directories_;
    qint64 totalCount_ = 0;
    qint64 withTextCount_ = 0;
    qint64 withEmbeddingsCount_ = 0;
    bool isIndexing_ = false;
    QString indexingStatus_;
    double indexingProgress_ = 0;
    qint64 indexingCurrent_ = 0;
    qint64 indexingTotal_ = 0;
    bool launchAtLogin_ = false;
    HotkeyConfig hotkey_;  // the default shortcut until the configuration is loaded
    QStringList problems_;
    bool storeDamaged_ = false;
    QString triggerDescription_;
    std::optional<QString> storeReadFailure_;  // why the last count failed
    std::optional<QString> directoriesSaveFailure_;
    std::optional<QString> hotkeySaveFailure_;
    std::optional<QString> moveAsideFailure_;
    AppConfig config_;
    AppConfig::FileStamp configStamp_;  // config.json as config_ was read or written
    const std::shared_ptr<Database> db_;
    const std::shared_ptr<Indexer> indexer_;
    std::unique_ptr<SettingsDialogs> dialogs_;
    std::deque<std::function<void()>> pendingTasks_;
    bool taskRunning_ = false;
    StoreCheck* storeCheck_;
};

}  // namespace kaviplex
