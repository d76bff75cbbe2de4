/*
 * Holds the state the settings window shows and carries out its actions. That state covers the
 * watched folders and shortcut, read from and saved to the app configuration, along with the index
 * counts, the problem lines and the progress of indexer work. Each setter goes through assign,
 * which emits the matching change signal only when the value differs. Every action that touches
 * the index becomes a task in a queue: startTask appends a starter, and startNextTask runs one at
 * a time. Each starter must end in finishTask through its indexer callback. Callbacks from other
 * threads are posted back to this object and dropped once it is gone.
 */
#include "SettingsViewModel.h"

#include "Autostart.h"
#include "Database.h"
#include "FilePath.h"
#include "IndexerCall.h"
#include "Log.h"
#include "Paths.h"
#include "QtSettingsDialogs.h"
#include "ScreenshotFolders.h"
#include "StandardizingPath.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <iterator>
#include <system_error>

namespace kaviplex {
namespace {

constexpr auto logCategory = "Settings";
// The %1 placeholder is filled with the store's path.
constexpr auto storeReplacedText = "The index was replaced by another file at %1; Kaviplex now uses that file";
constexpr auto storeDeletedText = "The index was deleted; Kaviplex started a new one";
constexpr auto moveAsideQuestion = "Move the damaged index aside?";
// The %1 placeholder is filled with the last component of the store's path.
constexpr auto moveAsideText =
    "Kaviplex's database cannot be read, so it cannot be re-indexed in place. Its files are kept beside a new "
    "database, named %1.damaged- followed by the date and time, and every watched folder is indexed again; "
    "opens counted before are lost.";

// What moving the damaged store aside came to: the damaged file's new
// name, or why it stays where it was.
struct MoveAside {
    // This member is set only when the move succeeded.
    std::optional<std::string> copy;
    std::string failure;
};

// Turns any exception from the indexer into failure text, so the awaited result always carries
// either the new name or a reason.
asio::awaitable<MoveAside> moveAside(Indexer& indexer) {
    MoveAside outcome;
    try {
        std::string copy = co_await indexer.moveDamagedStoreAside();
        outcome.copy = std::move(copy);
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    } catch (...) {
        outcome.failure = "an error of unknown kind";
    }
    co_return outcome;
}

// The path goes through its byte form because Paths works on bytes.
QString lastPathComponent(const QString& path) {
    return FilePath::toText(Paths::lastPathComponent(FilePath::toBytes(path)));
}

QStringList toStringList(const std::vector<std::string>& paths) {
    QStringList list;
    for (const std::string& path : paths)
        list << FilePath::toText(path);
    return list;
}

std::vector<std::string> toPaths(const QStringList& list) {
    std::vector<std::string> paths;
    for (const QString& path : list)
        paths.push_back(FilePath::toBytes(path));
    return paths;
}

// Why a watched folder cannot be watched, or none when it can be listed. A
// missing folder where this desktop keeps screenshots is waited for quietly:
// it comes with the first screenshot saved there.
std::optional<QString> folderProblem(const QString& path) {
    // Whether opendir succeeds is the whole test; the handle is closed at once.
    if (DIR* folder = opendir(path.toStdString().c_str())) {
        closedir(folder);
        return std::nullopt;
    }
    // errno is saved before any later call can change it.
    const int error = errno;
    if (error == ENOENT && ScreenshotFolders::isDefault(FilePath::toBytes(path)))
        return std::nullopt;
    if (error == ENOENT)
        return path + " is missing";
    // Any other error, such as a permission error, adds the system's message for that error code.
    return path + " cannot be read: " + QString::fromStdString(std::generic_category().message(error));
}

// Whether `path` is one of `folders` or lies inside one.
bool liesWithin(const QString& path, const QStringList& folders) {
    // With folder /a/b, both /a/b and /a/b/c count, but /a/bc does not, because the prefix tested
    // is /a/b/. A folder that already ends in a slash is used as it is.
    return std::any_of(folders.begin(), folders.end(), [&](const QString& folder) {
        return path == folder || path.startsWith(folder.endsWith('/') ? folder : folder + '/');
    });
}

// Assigns `value` to `field` and reports it when it differs.
template <typename T, typename Signal>
void assign(SettingsViewModel* model, T& field, const T& value, Signal changed) {
    // Doubles are also compared exactly here, so any change of progress emits the signal.
    if (field == value)
        return;
    field = value;
    Q_EMIT(model->*changed)();
}

}  // namespace

// A null dialogs argument falls back to QtSettingsDialogs. The store check is parented to this
// object, and its results arrive through storeChecked.
SettingsViewModel::SettingsViewModel(std::shared_ptr<Database> db, std::shared_ptr<Indexer> indexer,
                                     std::unique_ptr<SettingsDialogs> dialogs, QObject* parent)
    : QObject(parent),
      db_(std::move(db)),
      indexer_(std::move(indexer)),
      dialogs_(dialogs ? std::move(dialogs) : std::make_unique<QtSettingsDialogs>()),
      storeCheck_(new StoreCheck(db_->path(), this)) {
    connect(storeCheck_, &StoreCheck::checked, this, &SettingsViewModel::storeChecked);
    config_ = AppConfig::load(configStamp_);
    // These setters emit before any view is connected; a view reads the values itself when it is
    // built.
    setDirectories(toStringList(config_.watchedDirectories));
    setHotkey(config_.hotkey);
    // setLaunchAtLogin also writes the entry back through updateLaunchAtLogin.
    setLaunchAtLogin(Autostart::isRegistered());
    // The store finds the file replaced on the thread of a write; what
    // follows runs here, and not once this object is gone.
    db_->setOnReplaced(
        [this] { QMetaObject::invokeMethod(this, &SettingsViewModel::followReplacedStore, Qt::QueuedConnection); });
    updateProblems();
    // The indexer reports stopped work when room returns. The resume runs on the main thread, and
    // the QPointer check drops it once this model is destroyed.
    indexer_->onRoomAgain([model = QPointer<SettingsViewModel>(this)](Indexer::StoppedWork work) {
        IndexerCall::onMainThread([model, work = std::move(work)] {
            if (model)
                model->resumeStoppedWork(work);
        });
    });
}

SettingsViewModel::~SettingsViewModel() {
    // Clearing the callback keeps the store from calling a lambda that holds this destroyed
    // object.
    db_->setOnReplaced({});
}

// Runs queued on this object's thread after the store reports a replacement. The outside is
// notified first, then the counts and problems are read again.
void SettingsViewModel::followReplacedStore() {
    if (onStoreReplaced)
        onStoreReplaced();
    refreshCounts();
    updateProblems();
}

void SettingsViewModel::setDirectories(const QStringList& directories) {
    assign(this, directories_, directories, &SettingsViewModel::directoriesChanged);
}
void SettingsViewModel::setTotalCount(qint64 count) {
    assign(this, totalCount_, count, &SettingsViewModel::totalCountChanged);
}
void SettingsViewModel::setWithTextCount(qint64 count) {
    assign(this, withTextCount_, count, &SettingsViewModel::withTextCountChanged);
}
void SettingsViewModel::setWithEmbeddingsCount(qint64 count) {
    assign(this, withEmbeddingsCount_, count, &SettingsViewModel::withEmbeddingsCountChanged);
}
void SettingsViewModel::setIsIndexing(bool indexing) {
    assign(this, isIndexing_, indexing, &SettingsViewModel::isIndexingChanged);
}
void SettingsViewModel::setIndexingStatus(const QString& status) {
    assign(this, indexingStatus_, status, &SettingsViewModel::indexingStatusChanged);
}
void SettingsViewModel::setIndexingProgress(double progress) {
    assign(this, indexingProgress_, progress, &SettingsViewModel::indexingProgressChanged);
}
void SettingsViewModel::setIndexingCurrent(qint64 current) {
    assign(this, indexingCurrent_, current, &SettingsViewModel::indexingCurrentChanged);
}
void SettingsViewModel::setIndexingTotal(qint64 total) {
    assign(this, indexingTotal_, total, &SettingsViewModel::indexingTotalChanged);
}
void SettingsViewModel::setHotkey(const HotkeyConfig& hotkey) {
    assign(this, hotkey_, hotkey, &SettingsViewModel::hotkeyChanged);
}
void SettingsViewModel::setTriggerDescription(const QString& description) {
    assign(this, triggerDescription_, description, &SettingsViewModel::triggerDescriptionChanged);
}

// The entry is written or removed even when the value did not change. So refresh, which reads the
// entry back through here, also rewrites it.
void SettingsViewModel::setLaunchAtLogin(bool enabled) {
    assign(this, launchAtLogin_, enabled, &SettingsViewModel::launchAtLoginChanged);
    updateLaunchAtLogin();
}

void SettingsViewModel::updateLaunchAtLogin() {
    try {
        if (launchAtLogin_)
            Autostart::registerEntry();
        else
            Autostart::unregisterEntry();
    } catch (const std::exception&) {
        // Dropped: the switch shows the user's choice until the next refresh
        // reads the entry back.
    }
}

void SettingsViewModel::refresh() {
    refreshCounts();
    setLaunchAtLogin(Autostart::isRegistered());
    updateProblems();
}

// When a read fails, all three counts show 0 and the message is kept. updateProblems lists that
// message unless the store itself reports damage.
void SettingsViewModel::refreshCounts() {
    try {
        const Database::Counts counts = currentCounts();
        setTotalCount(counts.total);
        setWithTextCount(counts.withText);
        setWithEmbeddingsCount(counts.withEmbedding);
        storeReadFailure_.reset();
    } catch (const std::exception& e) {
        setTotalCount(0);
        setWithTextCount(0);
        setWithEmbeddingsCount(0);
        storeReadFailure_ = QString::fromStdString(e.what());
    }
}

void SettingsViewModel::startFollowingStore() {
    storeCheck_->start();
}

void SettingsViewModel::stopFollowingStore() {
    storeCheck_->stop();
}

// The autostart entry is left alone: reading it back writes it again.
void SettingsViewModel::storeChecked(bool storeChanged) {
    if (storeChanged)
        refreshCounts();
    updateProblems();
}

void SettingsViewModel::updateProblems() {
    // The store, the indexer and the configuration write their own records
    // of what they report here; the lines found here are logged here.
    QStringList reported, found;
    if (const std::optional<Database::Replacement> replaced = db_->replacement())
        reported << (replaced->deleted ? QString(storeDeletedText)
                                       : QString(storeReplacedText).arg(FilePath::toText(db_->path())));
    const Database::Status store = db_->status();
    // storeDamagedChanged is emitted here, before problemsChanged, so a listener to it still sees
    // the previous lines.
    assign(this, storeDamaged_, store.state == Database::Status::State::damaged,
           &SettingsViewModel::storeDamagedChanged);
    // Only one store line is listed. Damage comes first, then a failed count read, then read-only
    // mode.
    if (store.state == Database::Status::State::damaged)
        reported << "The index cannot be read: " + QString::fromStdString(store.reason);
    else if (storeReadFailure_)
        found << "The index cannot be read: " + *storeReadFailure_;
    else if (store.state == Database::Status::State::readOnly)
        reported << "New screenshots are not indexed: " + QString::fromStdString(store.reason);
    if (moveAsideFailure_)  // logged when it failed
        reported << *moveAsideFailure_;
    if (indexer_->storeIsFull())
        reported << "The disk holding the index is full";
    if (const std::optional<QString> config = configProblem())
        reported << *config;
    // Each watched folder is opened on every update, so a folder deleted from disk appears at the
    // next refresh or store check.
    for (const QString& path : directories_)
        if (const std::optional<QString> problem = folderProblem(path))
            found << *problem;
    // A line is logged when it appears, not again while it stays.
    for (const QString& line : found)
        if (!problems_.contains(line))
            Log::error(logCategory, line.toStdString());
    QStringList lines = reported + found;
    // The scan logged each when it skipped it; those of a folder no longer
    // watched are left out.
    for (const Indexer::UnreadableFolder& subfolder : indexer_->unreadableSubfolders()) {
        const QString path = FilePath::toText(subfolder.path);
        if (liesWithin(path, directories_))
            lines << path + " cannot be read: " + QString::fromStdString(subfolder.reason);
    }
    // The watcher logged each when it left it unwatched.
    for (const Indexer::UnwatchedFolder& folder : indexer_->unwatchedFolders()) {
        const QString path = FilePath::toText(folder.path);
        if (directories_.contains(path))
            lines << path + " is checked for new screenshots only every few minutes: " +
                         QString::fromStdString(folder.reason);
    }
    // Each failed save was logged when it failed.
    for (const std::optional<QString>& failure : {directoriesSaveFailure_, hotkeySaveFailure_})
        if (failure)
            lines << *failure;
    // problemsChanged fires only when the list differs, order included.
    if (lines != problems_) {
        problems_ = lines;
        Q_EMIT problemsChanged();
    }
}

std::optional<QString> SettingsViewModel::configProblem() {
    const std::optional<AppConfig::LoadFailure> config = AppConfig::loadFailure();
    if (!config)
        return std::nullopt;
    const QString reason = QString::fromStdString(config->reason);
    // The advice differs by whether a copy of the unreadable file already exists.
    return config->copy ? "config.json " + reason + "; your copy is at " + QString::fromStdString(*config->copy)
                        : "config.json " + reason + "; it will be kept aside before the next save";
}

// Returns nothing on success, or else the logged line. The caller keeps that line as a problem
// until a later save of the same kind succeeds.
std::optional<QString> SettingsViewModel::saveConfig(const QString& what,
                                                     const std::function<void(AppConfig&)>& change) {
    try {
        // On success, config_ and the stamp take what was written, which may include another
        // program's changes.
        const AppConfig::Saved saved = config_.saveChange(configStamp_, change);
        if (saved.changedElsewhere)
            Log::notice(logCategory, "config.json was changed by another program; its changes were kept, and " +
                                         what.toLower().toStdString() + " was saved into it");
        config_ = saved.config;
        configStamp_ = saved.stamp;
        return std::nullopt;
    } catch (const std::exception& e) {
        // The change is applied to the copy in memory, so followConfig shows it and the next
        // successful save writes it.
        change(config_);  // a later save writes it
        const QString line = what + " could not be saved: " + QString::fromStdString(e.what());
        Log::error(logCategory, line.toStdString());
        return line;
    }
}

void SettingsViewModel::followConfig() {
    setDirectories(toStringList(config_.watchedDirectories));
    setHotkey(config_.hotkey);
    updateProblems();
}

void SettingsViewModel::saveDirectories(const std::function<void(std::vector<std::string>&)>& change) {
    // On failure the list in memory keeps the change, and watching restarts
    // from the file as it still is.
    directoriesSaveFailure_ =
        saveConfig("The folder list", [&change](AppConfig& config) { change(config.watchedDirectories); });
    // This check runs before followConfig, which copies config_'s hotkey into hotkey_. A
    // difference means the file carried another program's shortcut, and the outside is told of it.
    const bool hotkeyChangedElsewhere = config_.hotkey != hotkey_;
    followConfig();
    if (onDirectoriesChanged)
        onDirectoriesChanged();
    if (hotkeyChangedElsewhere && onHotkeyChanged)
        onHotkeyChanged(hotkey_);
}

void SettingsViewModel::pickDirectory() {
    const std::optional<QString> chosen = dialogs_->chooseDirectory("Choose a directory to watch for screenshots");
    // A cancel or an empty choice does nothing, and so does a folder that is already listed
    // exactly.
    if (!chosen || chosen->isEmpty())
        return;
    const QString& path = *chosen;
    if (directories_.contains(path))
        return;

    // The "/" appended on both sides keeps a sibling with a longer name
    // (/a/bc beside /a/b) out of either test.
    const QString standardized = standardizingPath(path);
    // With /a/b watched, choosing /a/b/c shows the notice and stops.
    for (const QString& entry : directories_) {
        if (standardized.startsWith(standardizingPath(entry) + "/")) {
            dialogs_->showNotice("Directory already covered",
                                 path + " is inside " + entry + ", which is already being watched.");
            return;
        }
    }
    QStringList inside;
    // With /a/b watched, choosing /a collects /a/b, which the save drops as it adds /a.
    for (const QString& entry : directories_) {
        if (standardizingPath(entry).startsWith(standardized + "/"))
            inside << entry;
    }
    // Their records stay: they lie inside the folder being added. The change
    // is made to the list config.json holds, which another program may have
    // changed since.
    const std::vector<std::string> madeWay = toPaths(inside);
    saveDirectories([&madeWay, added = FilePath::toBytes(path)](std::vector<std::string>& folders) {
        std::erase_if(folders, [&](const std::string& folder) { return std::ranges::count(madeWay, folder) > 0; });
        // The new folder is appended only when the file's list lacks it.
        if (std::ranges::count(folders, added) == 0)
            folders.push_back(added);
    });
    // Only the new folder is scanned.
    startIndexingTask({path});
}

void SettingsViewModel::removeDirectory(const QString& path) {
    const QString name = lastPathComponent(path);
    // Only after confirmation is the folder dropped from the config and a removal task queued for
    // its records.
    if (!dialogs_->confirm("Remove \"" + name + "\"?",
                           "This will also remove all indexed screenshots from this directory. This cannot be undone.",
                           "Remove & Clear Index", "Cancel"))
        return;
    saveDirectories(
        [removed = FilePath::toBytes(path)](std::vector<std::string>& folders) { std::erase(folders, removed); });
    startRemovalTask(name, path);
}

void SettingsViewModel::reindexAll() {
    // Every step would fail on a damaged store: a new one is the way on.
    if (db_->status().state == Database::Status::State::damaged) {
        confirmMovingDamagedStoreAside();
        return;
    }
    // The whole re-index is a single task, with its steps chained through reindexStep.
    startTask([this] { reindexStep(0); });
}

void SettingsViewModel::confirmMovingDamagedStoreAside() {
    const QString name = QString::fromStdString(Paths::lastPathComponent(db_->path()));
    if (dialogs_->confirm(moveAsideQuestion, QString(moveAsideText).arg(name), moveAsideButton, "Cancel"))
        moveDamagedStoreAside();
}

void SettingsViewModel::moveDamagedStoreAside() {
    startTask([this] {
        // Asked twice (from the launch's warning and the window), the
        // second finds a new store.
        if (db_->status().state != Database::Status::State::damaged) {
            finishTask();
            return;
        }
        setIndexingStatus("Moving the damaged index aside...");
        // moveAside never throws, so the callback sees either a new name or a failure.
        callIndexer<MoveAside>(*indexer_, moveAside(*indexer_), this, logCategory,
                               "Moving the damaged index aside failed", [this](std::optional<MoveAside> moved) {
                                   // Receiving no value and receiving no new name both count as
                                   // failure. The line stays among the problems until a later move
                                   // succeeds.
                                   if (!moved || !moved->copy) {
                                       const QString line = "The damaged index could not be moved aside: " +
                                                            QString::fromStdString(moved ? moved->failure : "");
                                       Log::error(logCategory, line.toStdString());
                                       moveAsideFailure_ = line;
                                       finishTask();
                                       return;
                                   }
                                   moveAsideFailure_.reset();
                                   // The store's users are told first, and then the re-index runs
                                   // inside this same task, which ends only after its last step.
                                   if (onStoreReplaced)
                                       onStoreReplaced();
                                   reindexStep(0);
                               });
    });
}

void SettingsViewModel::indexWatchedDirectories() {
    // On a full disk the scan runs until its first write finds no room.
    const Database::Status::State store = db_->status().state;
    // Nothing is queued when there are no folders, or when the store is neither ready nor full.
    if (directories_.isEmpty() || (store != Database::Status::State::ready && store != Database::Status::State::full))
        return;
    startIndexingTask(directories_);
}

void SettingsViewModel::saveHotkey() {
    // On failure the new shortcut is registered all the same.
    hotkeySaveFailure_ = saveConfig("The shortcut", [hotkey = hotkey_](AppConfig& config) { config.hotkey = hotkey; });
    // This check runs before followConfig overwrites directories_ from config_, so it catches a
    // folder list that another program saved.
    const bool directoriesChangedElsewhere = toStringList(config_.watchedDirectories) != directories_;
    followConfig();
    if (onHotkeyChanged)
        onHotkeyChanged(hotkey_);
    if (directoriesChangedElsewhere && onDirectoriesChanged)
        onDirectoriesChanged();
}

Indexer::ProgressCallback SettingsViewModel::progressHandler(const QString& activity) {
    // The callback may be called off the main thread, so each report is posted back and dropped if
    // the model is gone.
    return [model = QPointer<SettingsViewModel>(this), activity](int current, int total, const std::string& fileName) {
        IndexerCall::onMainThread([model, activity, current, total, name = QString::fromStdString(fileName)] {
            if (!model)
                return;
            model->setIndexingCurrent(current);
            model->setIndexingTotal(total);
            // A total below 1 gives a progress of 0, never a division by zero.
            model->setIndexingProgress(total >= 1 ? static_cast<double>(current) / static_cast<double>(total) : 0.0);
            // With activity "Backfilling embeddings", file a.png and 3 of 10, progress becomes 0.3
            // and the status reads "Backfilling embeddings a.png (3/10)".
            model->setIndexingStatus(activity + (name.isEmpty() ? "" : " " + name) + " (" + QString::number(current) +
                                     "/" + QString::number(total) + ")");
        });
    };
}

Database::Counts SettingsViewModel::currentCounts() {
    const int dimension = indexer_->embeddingDimension();
    // The indexer's embedding dimension is passed only when it is above 0; otherwise no dimension
    // is given.
    return db_->counts(dimension > 0 ? std::optional<std::size_t>(static_cast<std::size_t>(dimension)) : std::nullopt);
}

void SettingsViewModel::embedOutdatedRecords() {
    try {
        // The unfiltered embedding count is compared with the count at the current dimension. 120
        // against 100 queues a re-embedding, while no dimension or no excess queues nothing.
        if (indexer_->embeddingDimension() == 0 || db_->counts().withEmbedding <= currentCounts().withEmbedding)
            return;
    } catch (const std::exception& e) {
        Log::error(logCategory, std::string("Cannot count the outdated embeddings: ") + e.what());
        return;
    }
    startEmbeddingTask("Embedding screenshots again");
}

void SettingsViewModel::startEmbeddingTask(const QString& activity) {
    startTask([this, activity] {
        setIndexingStatus(activity + "...");
        callIndexer<int>(*indexer_, indexer_->backfillEmbeddings(progressHandler(activity)), this, logCategory,
                         activity.toStdString() + " failed", [this](std::optional<int>) { finishTask(); });
    });
}

void SettingsViewModel::startSimpleTask(const QString& status, std::function<asio::awaitable<int>()> operation) {
    // The operation is called only when the task starts, so it sees the state at that time, such
    // as the current folder list.
    startTask([this, status, operation = std::move(operation)] {
        setIndexingStatus(status);
        callIndexer<int>(*indexer_, operation(), this, logCategory, "The task \"" + status.toStdString() + "\" failed",
                         [this](std::optional<int>) { finishTask(); });
    });
}

void SettingsViewModel::resumeStoppedWork(const Indexer::StoppedWork& work) {
    // Up to four tasks are queued, in this order: clean-up, a scan of the stopped folders still
    // watched, embeddings and thumbnails.
    if (work.cleanup)
        startSimpleTask("Cleaning up stale files...", [this] { return indexer_->cleanupStale(toPaths(directories_)); });
    // A folder no longer watched has no scan to finish.
    QStringList folders;
    for (const std::string& folder : work.folders) {
        const QString path = FilePath::toText(folder);
        if (liesWithin(path, directories_))
            folders << path;
    }
    if (!folders.isEmpty())
        startIndexingTask(folders);
    if (work.embeddings)
        startEmbeddingTask("Backfilling embeddings");
    if (work.thumbnails)
        startSimpleTask("Backfilling thumbnails...", [this] { return indexer_->backfillThumbnails(); });
}

void SettingsViewModel::startTask(std::function<void()> begin) {
    pendingTasks_.push_back(std::move(begin));
    // The start is posted rather than run here, so the caller returns first. startNextTask ignores
    // the post while a task runs, and finishTask later picks up the rest.
    QMetaObject::invokeMethod(
        this, [this] { startNextTask(); }, Qt::QueuedConnection);
}

// Each task starts with no file counted, so the window shows no bar left
// over from the task before.
void SettingsViewModel::startNextTask() {
    // taskRunning_ keeps the tasks to one at a time.
    if (taskRunning_ || pendingTasks_.empty())
        return;
    taskRunning_ = true;
    const std::function<void()> begin = std::move(pendingTasks_.front());
    pendingTasks_.pop_front();
    setIsIndexing(true);
    setIndexingProgress(0);
    setIndexingCurrent(0);
    setIndexingTotal(0);
    // The starter runs after the fields are reset. A starter that never reaches finishTask leaves
    // every later task waiting.
    begin();
}

// A task waiting in line takes over the display at once: isIndexing stays
// true from the first task's start to the last one's end.
void SettingsViewModel::finishTask() {
    taskRunning_ = false;
    if (!pendingTasks_.empty()) {
        // The counts and problems are refreshed between tasks, not only after the last one.
        refresh();
        startNextTask();
        return;
    }
    setIsIndexing(false);
    setIndexingStatus(QString());
    refresh();
}

void SettingsViewModel::startIndexingTask(const QStringList& paths) {
    QStringList names;
    for (const QString& path : paths)
        names << lastPathComponent(path);
    // With /x/shots and /y/shots, the status reads "Indexing shots...".
    names.removeDuplicates();
    startTask([this, paths, names] {
        setIndexingStatus("Indexing " + names.join(", ") + "...");
        callIndexer<int>(*indexer_, indexer_->indexAll(toPaths(paths), progressHandler()), this, logCategory,
                         "Indexing " + names.join(", ").toStdString() + " failed",
                         [this](std::optional<int>) { finishTask(); });
    });
}

void SettingsViewModel::startRemovalTask(const QString& name, const QString& path) {
    startTask([this, name, path] {
        setIndexingStatus("Removing indexed data for " + name + "...");
        callIndexer<int>(*indexer_, indexer_->removeDirectory(FilePath::toBytes(path)), this, logCategory,
                         "Removing the screenshots of " + FilePath::toBytes(path) + " failed",
                         [this, path](std::optional<int> removed) {
                             // finishTask runs first; the notice is logged only when at least one
                             // screenshot was removed.
                             finishTask();
                             if (removed && *removed > 0)
                                 Log::notice(logCategory, "Removed " + std::to_string(*removed) + " screenshots from " +
                                                              FilePath::toBytes(path));
                         });
    });
}

// The re-index task's steps, walked in order: each runs whether or not the
// one before threw.
void SettingsViewModel::reindexStep(std::size_t step) {
    struct Step {
        const char* status;
        asio::awaitable<int> (*operation)(SettingsViewModel& model);
    };
    // Captureless lambdas convert to the function pointers this table holds, which lets the table
    // be static and constexpr.
    static constexpr Step steps[] = {
        {"Cleaning up stale files...",
         [](SettingsViewModel& model) { return model.indexer_->cleanupStale(toPaths(model.directories_)); }},
        // The list as it stands now, after the clean-up.
        {"Re-indexing all directories...",
         [](SettingsViewModel& model) {
             return model.indexer_->indexAll(toPaths(model.directories_), model.progressHandler());
         }},
        {"Backfilling embeddings...",
         [](SettingsViewModel& model) {
             return model.indexer_->backfillEmbeddings(model.progressHandler("Backfilling embeddings"));
         }},
        {"Backfilling thumbnails...", [](SettingsViewModel& model) { return model.indexer_->backfillThumbnails(); }},
    };
    // Past the last step, the whole re-index task ends.
    if (step >= std::size(steps)) {
        finishTask();
        return;
    }
    setIndexingStatus(steps[step].status);
    // Each callback moves on to the next step whatever the result, and the same task stays running
    // through all four steps.
    callIndexer<int>(*indexer_, steps[step].operation(*this), this, logCategory,
                     std::string("The re-index step \"") + steps[step].status + "\" failed",
                     [this, step](std::optional<int>) { reindexStep(step + 1); });
}

}  // namespace kaviplex
