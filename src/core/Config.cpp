#include "Config.h"

#include "Keys.h"
#include "Log.h"
#include "Paths.h"
#include "ScreenshotFolders.h"
#include "Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace kaviplex {

namespace {

using Json = nlohmann::json;

// A temporary file younger than this may be another process's save under way.
constexpr std::chrono::seconds temporaryFilesGoStaleAfter{60};

std::string configLocation() {
    return Paths::kaviplexDirectory() + "/config.json";
}

std::string configPath() {
    try {
        Paths::createPrivateDirectory(Paths::kaviplexDirectory());
    } catch (const std::filesystem::filesystem_error&) {
        // A folder that cannot be made fails the read or write that follows.
    }
    return configLocation();
}

std::string errorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// The value of a JSON number's text when it is a whole number from 0 to
// 2^64-1, however it is written ("41", "41.0", "4.1e1", "-0.0"). Worked out
// from the digits, so no double rounds a large value on the way.
std::optional<std::uint64_t> wholeNumber(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative)
        text.remove_prefix(1);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::string digits;
    std::int64_t exponent = 0;  // the value is digits * 10^exponent
    std::size_t i = 0;
    for (; i < text.size() && isDigit(text[i]); ++i)
        digits += text[i];
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && isDigit(text[i]); ++i, --exponent)
            digits += text[i];
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negativeExponent = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        // Capped far beyond any file's length, so the sum below cannot overflow.
        std::int64_t written = 0;
        for (; i < text.size() && isDigit(text[i]); ++i)
            written = std::min<std::int64_t>(written * 10 + (text[i] - '0'), 1'000'000'000'000'000);
        exponent += negativeExponent ? -written : written;
    }

    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.empty())
        return 0;  // zero, whatever its sign
    for (; digits.back() == '0'; ++exponent)
        digits.pop_back();
    // The last digit is not 0 now, so a negative exponent leaves a fraction.
    if (negative || exponent < 0 || static_cast<std::int64_t>(digits.size()) + exponent > 20)
        return std::nullopt;
    digits.append(static_cast<std::size_t>(exponent), '0');
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// nlohmann's tree builder, except that a number is an unsigned integer
// whenever its value is one: "41.0", "4.1e1" and "-0" are 41, 41 and 0, as
// any reader must accept every JSON form of the same value. The builder is
// the library's own, from its detail namespace; the parser calls these
// members by name, so hiding two of them is enough.
class DocumentBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    using json_sax_dom_parser::json_sax_dom_parser;

    bool number_integer(std::int64_t value) {  // only a negative number, or "-0"
        return value == 0 ? number_unsigned(0) : json_sax_dom_parser::number_integer(value);
    }
    bool number_float(double value, const std::string& text) {
        if (auto whole = wholeNumber(text))
            return number_unsigned(*whole);
        return json_sax_dom_parser::number_float(value, text);
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
        errorPosition = position;
        return json_sax_dom_parser::parse_error(position, token, error);
    }

    std::size_t errorPosition = 0;
};

// JSON text is UTF-8, and a folder's name is bytes. A folder whose path is
// UTF-8 is stored as itself; any other is stored as U+0000, which no path
// holds, followed by the path with each byte outside UTF-8, and each "%",
// written as "%" and two upper-case hex digits. A reader that knows no such
// form sees a path that starts with NUL, which names no folder.
constexpr char escapedMark = '\0';

bool isUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = Text::utf8SequenceLength(text);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string storedFolder(const std::string& path) {
    if (isUtf8(path))
        return path;
    constexpr char hex[] = "0123456789ABCDEF";
    std::string stored(1, escapedMark);
    for (std::string_view rest = path; !rest.empty();) {
        const std::size_t length = Text::utf8SequenceLength(rest);
        if (length > 0 && rest[0] != '%') {
            stored += rest.substr(0, length);
        } else {
            const auto byte = static_cast<unsigned char>(rest[0]);
            stored += {'%', hex[byte >> 4], hex[byte & 0xF]};
        }
        rest.remove_prefix(std::max<std::size_t>(length, 1));
    }
    return stored;
}

std::string folderPath(const std::string& stored) {
    if (!stored.starts_with(escapedMark))
        return stored;
    return Text::percentDecoded(std::string_view(stored).substr(1));
}

// Why stored bytes are no configuration, in words for the log.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::uint64_t unsignedMember(const Json& hotkey, const char* key, std::uint64_t max) {
    auto member = hotkey.find(key);
    if (member == hotkey.end() || !member->is_number_unsigned() || member->get<std::uint64_t>() > max)
        throw DecodeError("\"hotkey\" has no \"" + std::string(key) + "\" that is an integer from 0 to " +
                          std::to_string(max));
    return member->get<std::uint64_t>();
}

// All four keys are required; other members are ignored; no default fills a gap.
AppConfig decode(const std::string& bytes) {
    if (bytes.empty())
        throw DecodeError("the file is empty");
    Json document;
    DocumentBuilder builder(document, false);
    if (!Json::sax_parse(bytes, &builder))
        throw DecodeError("not valid JSON at byte " + std::to_string(builder.errorPosition));
    if (!document.is_object())
        throw DecodeError("not a JSON object");
    auto folders = document.find("watchedDirectories");
    if (folders == document.end() || !folders->is_array())
        throw DecodeError("no \"watchedDirectories\" array");
    auto hotkey = document.find("hotkey");
    if (hotkey == document.end() || !hotkey->is_object())
        throw DecodeError("no \"hotkey\" object");

    AppConfig config;
    for (const Json& folder : *folders) {
        if (!folder.is_string())
            throw DecodeError("\"watchedDirectories\" holds something other than text");
        config.watchedDirectories.push_back(folderPath(folder.get<std::string>()));
    }
    // Assigned directly: a stored 0 stays 0, unlike through the constructor.
    config.hotkey.keyCode =
        static_cast<std::uint16_t>(unsignedMember(*hotkey, "keyCode", std::numeric_limits<std::uint16_t>::max()));
    config.hotkey.modifiers = unsignedMember(*hotkey, "modifiers", std::numeric_limits<std::uint64_t>::max());
    return config;
}

AppConfig::FileStamp stampOf(const struct stat& st, std::string_view bytes) {
    return {st.st_mtim.tv_sec * std::int64_t{1'000'000'000} + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(bytes.size()), std::hash<std::string_view>{}(bytes)};
}

// The whole file and its stamp, or the errno of the open or read that failed
// (a folder in the file's place opens, and its read fails with EISDIR).
struct FileContents {
    std::string bytes;
    AppConfig::FileStamp stamp;
    int error = 0;
};

FileContents readWholeFile(const std::string& path) {
    FileContents file;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        file.error = errno;
        return file;
    }
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            file.error = errno;
        if (n <= 0)
            break;
        file.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    struct stat st {};
    if (file.error == 0 && fstat(fd, &st) != 0)
        file.error = errno;
    close(fd);
    if (file.error == 0)
        file.stamp = stampOf(st, file.bytes);
    return file;
}

// What this run has learned of one config.json. A run reads one file; the
// record is kept with its path, so a run pointed at another data folder (as
// the tests are) starts afresh.
struct RunRecord {
    std::string path;
    bool swept = false;  // stale temporary files removed
    bool keepAsideBeforeSave = false;  // a file is there that load() could not use
    std::optional<std::string> problem;  // written to the log once
    std::optional<AppConfig::LoadFailure> failure;  // the same, in parts
};

std::mutex recordLock;
RunRecord record;

RunRecord& recordFor(const std::string& path) {
    if (record.path != path) {
        record = RunRecord();
        record.path = path;
    }
    return record;
}

void reportOnce(RunRecord& run, const std::string& text, AppConfig::LoadFailure failure) {
    if (run.problem)
        return;
    Log::error("Config", text);
    run.problem = text;
    run.failure = std::move(failure);
}

// The defaults for this run, leaving the file where it is until a save.
AppConfig deferKeepingAside(RunRecord& run, const std::string& reason) {
    run.keepAsideBeforeSave = true;
    reportOnce(run,
               run.path + " " + reason +
                   "; the defaults hold for this run, and the file will be kept aside before the next save "
                   "replaces it",
               {reason, std::nullopt});
    return AppConfig::defaults();
}

// A file this save found it cannot use is kept aside before the save
// replaces it, and reported as load() reports a damaged file; throws when it
// cannot be kept aside. One that load() found and reported already is kept
// aside by write().
void keepAsideAtSave(RunRecord& run, const std::string& reason) {
    if (run.keepAsideBeforeSave)
        return;
    const std::string copy = Paths::keepAside(run.path);
    const std::string text = run.path + " " + reason + "; it was kept aside as " + copy + " before a save replaced it";
    Log::error("Config", text);
    if (!run.problem) {
        run.problem = text;
        run.failure = AppConfig::LoadFailure{reason, copy};
    }
}

// Returns the stamp of the file written. Another program may replace it
// between the rename and the stat, but the stamp keeps the hash of these
// bytes, so such a file still differs from it.
AppConfig::FileStamp write(const AppConfig& config, RunRecord& run) {
    nlohmann::ordered_json document;
    document["watchedDirectories"] = nlohmann::ordered_json::array();
    for (const std::string& folder : config.watchedDirectories)
        document["watchedDirectories"].push_back(storedFolder(folder));
    document["hotkey"] = {{"keyCode", config.hotkey.keyCode}, {"modifiers", config.hotkey.modifiers}};
    std::string bytes = document.dump();

    struct stat st {};
    if (run.keepAsideBeforeSave && lstat(run.path.c_str(), &st) == 0) {
        const std::string copy = Paths::keepAside(run.path);  // throws: the file stays and nothing is written
        const std::string kept = "it was kept aside as " + copy + " before a save replaced it";
        Log::notice("Config", run.path + ": " + kept);
        if (run.problem)
            *run.problem += "; " + kept;
        if (run.failure)
            run.failure->copy = copy;
    }
    run.keepAsideBeforeSave = false;
    Paths::writeFileAtomically(run.path, bytes);
    if (stat(run.path.c_str(), &st) != 0)
        return {};  // written all the same; the next save takes the file as changed
    return stampOf(st, bytes);
}

}  // namespace

HotkeyConfig::HotkeyConfig(std::uint16_t code, std::uint64_t flags)
    : keyCode(code), modifiers(flags == 0 ? command | shift : flags) {}

std::string HotkeyConfig::displayString() const {
    std::string text;
    for (auto [bit, name] : {std::pair{control, "Ctrl+"}, {option, "Opt+"}, {shift, "Shift+"}, {command, "Cmd+"}})
        if (modifiers & bit)
            text += name;
    return text + Keys::usName(keyCode);
}

AppConfig AppConfig::defaults() {
    return AppConfig{ScreenshotFolders::defaults(), HotkeyConfig()};
}

AppConfig AppConfig::load() {
    FileStamp stamp;
    return load(stamp);
}

AppConfig AppConfig::load(FileStamp& stamp) {
    stamp = {};
    const std::string path = configPath();
    std::lock_guard lock(recordLock);
    RunRecord& run = recordFor(path);
    if (!run.swept) {
        Paths::removeStaleTemporaryFiles(path, temporaryFilesGoStaleAfter);
        run.swept = true;
    }

    FileContents file = readWholeFile(path);
    if (file.error == 0) {
        try {
            AppConfig config = decode(file.bytes);
            run.keepAsideBeforeSave = false;
            stamp = file.stamp;
            return config;
        } catch (const DecodeError& damage) {
            std::string copy;
            try {
                copy = Paths::keepAside(path);
            } catch (const std::filesystem::filesystem_error& e) {
                return deferKeepingAside(run, "cannot be decoded (" + std::string(damage.what()) +
                                                  ") nor kept aside (" + e.code().message() + ")");
            }
            const std::string reason = "cannot be decoded (" + std::string(damage.what()) + ")";
            reportOnce(run, path + " " + reason + "; it was kept aside as " + copy + " and the defaults replace it",
                       {reason, copy});
        }
    } else if (file.error != ENOENT && file.error != ENOTDIR) {
        return deferKeepingAside(run, "cannot be read (" + errorText(file.error) + ")");
    }

    // Missing, or its copy is safe: the defaults are written in its place.
    run.keepAsideBeforeSave = false;
    AppConfig config = defaults();
    try {
        stamp = write(config, run);
    } catch (const std::exception&) {
        // The defaults hold for this run all the same; the next load tries again.
    }
    return config;
}

void AppConfig::save() const {
    const std::string path = configPath();
    std::lock_guard lock(recordLock);
    write(*this, recordFor(path));
}

AppConfig::Saved AppConfig::saveChange(const FileStamp& stamp, const std::function<void(AppConfig&)>& change) const {
    const std::string path = configPath();
    std::lock_guard lock(recordLock);
    RunRecord& run = recordFor(path);
    Saved saved{*this, {}, false};
    const FileContents file = readWholeFile(path);
    if (file.error == 0 && file.stamp != stamp) {
        try {
            saved.config = decode(file.bytes);
            saved.changedElsewhere = saved.config != *this;
            run.keepAsideBeforeSave = false;  // it is a configuration now, and its values stay
        } catch (const DecodeError& damage) {
            keepAsideAtSave(run, "cannot be decoded (" + std::string(damage.what()) + ")");
        }
    } else if (file.error != 0 && file.error != ENOENT && file.error != ENOTDIR) {
        keepAsideAtSave(run, "cannot be read (" + errorText(file.error) + ")");
    }
    change(saved.config);
    saved.stamp = write(saved.config, run);
    return saved;
}

std::optional<std::string> AppConfig::loadProblem() {
    std::lock_guard lock(recordLock);
    return record.path == configLocation() ? record.problem : std::nullopt;
}

std::optional<AppConfig::LoadFailure> AppConfig::loadFailure() {
    std::lock_guard lock(recordLock);
    return record.path == configLocation() ? record.failure : std::nullopt;
}

}  // namespace kaviplex
