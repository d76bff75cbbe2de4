#include "ScreenshotFolders.h"

#include "Paths.h"
#include "Text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>

namespace kaviplex::ScreenshotFolders {
namespace {

// A settings file larger than this is no settings file of these programs.
constexpr std::size_t largestSettingsFile = std::size_t{1} << 20;

// Where Spectacle keeps its save folder: the group and key of each of its
// versions, the newest first.
constexpr std::pair<std::string_view, std::string_view> spectacleKeys[] = {
    {"ImageSave", "imageSaveLocation"},
    {"Save", "defaultSaveLocation"},
    {"General", "default-save-location"},
};

std::optional<std::string> readSettings(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buffer[8192];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > largestSettingsFile)
            return std::nullopt;
    }
    if (!in.eof())
        return std::nullopt;  // missing or unreadable: as if it were not there
    return text;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        result.push_back(line);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return result;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The folder an absolute path names, as the folder list keeps it: lexically
// normal, without a trailing "/". None for a relative path.
std::optional<std::string> absoluteFolder(std::string_view path) {
    if (!path.starts_with('/') || path.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string folder = std::filesystem::path(path).lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// The home folder followed by `rest`, which is empty or starts with "/".
std::optional<std::string> inHome(std::string_view rest) {
    if (!rest.empty() && !rest.starts_with('/'))
        return std::nullopt;
    return absoluteFolder(Paths::homeDirectory() + "/" + std::string(rest));
}

// Whether `inner` is `outer` or lies inside it; both lexically normal.
bool within(const std::string& inner, const std::string& outer) {
    return inner.starts_with(outer) && (inner.size() == outer.size() || outer == "/" || inner[outer.size()] == '/');
}

// The folder a settings value names: a file: URL on this machine (its
// %-escapes undone) or a path; a leading "~" stands for the home folder.
// None for a URL of another kind or of another host, and a relative path.
std::optional<std::string> localFolder(std::string_view value) {
    if (value == "~" || value.starts_with("~/"))
        return inHome(value.substr(1));
    if (!value.starts_with("file:"))
        return absoluteFolder(value);
    std::string_view rest = value.substr(5);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = std::min(rest.find('/'), rest.size());
        if (slash > 0 && rest.substr(0, slash) != "localhost")
            return std::nullopt;
        rest.remove_prefix(slash);
    }
    return absoluteFolder(Text::percentDecoded(rest.substr(0, rest.find_first_of("?#"))));
}

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The length of the $HOME (or ${HOME}) that `text` starts with; 0 when it
// starts with none (also for $HOMEPAGE, another variable).
std::size_t homeVariableLength(std::string_view text) {
    if (text.starts_with("${HOME}"))
        return 7;
    if (text.starts_with("$HOME") && (text.size() == 5 || !isNameCharacter(text[5])))
        return 5;
    return 0;
}

// user-dirs.dirs is sourced by a shell. A value is one double-quoted word,
// "$HOME/..." or an absolute path, with backslash escapes; the same file
// read by a shell would give the same folder, or none is given.
std::optional<std::string> shellQuotedFolder(std::string_view value) {
    if (!value.starts_with('"'))
        return std::nullopt;
    std::size_t i = 1;
    const std::size_t home = homeVariableLength(value.substr(i));
    i += home;
    std::string path;
    for (; i < value.size() && value[i] != '"'; ++i) {
        char c = value[i];
        if (c == '$' || c == '`')
            return std::nullopt;  // an expansion only a shell can make
        if (c == '\\' && i + 1 < value.size() &&
            std::string_view("$`\"\\").find(value[i + 1]) != std::string_view::npos)
            c = value[++i];
        path += c;
    }
    if (i == value.size())
        return std::nullopt;  // no closing quote
    const std::string_view after = value.substr(i + 1);
    const std::string_view rest = trimmed(after);
    if (!rest.empty() && !(rest.starts_with('#') && isBlank(after.front())))
        return std::nullopt;  // more words than one
    return home > 0 ? inHome(path) : absoluteFolder(path);
}

// The folder user-dirs.dirs names XDG_<name>_DIR; `fallback` in the home
// folder when the file or the line is not there. As in the shell, the last
// line for a name counts.
std::optional<std::string> userDirectory(const std::optional<std::string>& file, std::string_view name,
                                         std::string_view fallback) {
    const std::string key = "XDG_" + std::string(name) + "_DIR";
    std::optional<std::optional<std::string>> named;
    const std::string text = file.value_or("");
    for (std::string_view line : lines(text)) {
        line = trimmed(line);
        if (!line.starts_with(key))
            continue;
        const std::string_view rest = trimmed(line.substr(key.size()));
        if (rest.starts_with('='))
            named.emplace(shellQuotedFolder(trimmed(rest.substr(1))));
    }
    return named ? *named : inHome("/" + std::string(fallback));
}

// An entry of a KDE settings file (KConfig's format) as written: the value
// with its escapes, and whether its key carries the flag that asks for
// expansions ([$e]).
struct KdeEntry {
    std::string_view value;
    bool expands = false;
};

// The last entry `key` of the group `group`; none when there is none or the
// last one is marked deleted ([$d]). A translated entry (key[de]) is another.
std::optional<KdeEntry> kdeEntry(std::string_view text, std::string_view group, std::string_view key) {
    const std::string header = "[" + std::string(group) + "]";
    bool inGroup = false;
    std::optional<KdeEntry> entry;
    for (std::string_view line : lines(text)) {
        line = trimmed(line);
        if (line.starts_with('[')) {
            inGroup = line == header || line == header + "[$i]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inGroup || line.starts_with('#') || equals == std::string_view::npos)
            continue;
        const std::string_view name = trimmed(line.substr(0, equals));
        const std::size_t bracket = std::min(name.find('['), name.size());
        if (trimmed(name.substr(0, bracket)) != key)
            continue;
        std::string flags;
        bool translated = false;
        for (std::string_view options = name.substr(bracket); !options.empty();) {
            const std::size_t close = options.find(']');
            if (!options.starts_with('[') || close == std::string_view::npos || options[1] != '$') {
                translated = true;
                break;
            }
            flags += options.substr(2, close - 2);
            options.remove_prefix(close + 1);
        }
        if (translated)
            continue;
        if (flags.find('d') != std::string::npos)
            entry.reset();
        else
            entry = KdeEntry{trimmed(line.substr(equals + 1)), flags.find('e') != std::string::npos};
    }
    return entry;
}

// The text of an entry: KConfig's escapes undone and, for an entry that
// expands, a leading $HOME replaced and "$$" read as "$". None when it asks
// for any other expansion: another variable, or the output of a command.
std::optional<std::string> kdeText(const KdeEntry& entry) {
    std::string text;
    std::string_view value = entry.value;
    if (entry.expands) {
        if (const std::size_t home = homeVariableLength(value); home > 0) {
            text = Paths::homeDirectory();
            value.remove_prefix(home);
        }
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '$' && entry.expands) {
            if (i + 1 == value.size() || value[i + 1] != '$')
                return std::nullopt;
            text += '$';
            ++i;
            continue;
        }
        if (c != '\\' || i + 1 == value.size()) {
            text += c;
            continue;
        }
        const char next = value[++i];
        const int high = next == 'x' && i + 2 < value.size() ? Text::hexDigitValue(value[i + 1]) : -1;
        const int low = high >= 0 ? Text::hexDigitValue(value[i + 2]) : -1;
        if (low >= 0) {
            text += static_cast<char>(high * 16 + low);
            i += 2;
            continue;
        }
        constexpr std::string_view named = "stnr\\;,", meant = " \t\n\r\\;,";
        const std::size_t at = named.find(next);
        if (at == std::string_view::npos)
            text += {'\\', next};  // as KConfig keeps an escape it does not know
        else
            text += meant[at];
    }
    return text;
}

std::optional<std::string> spectacleFolder(const std::optional<std::string>& file) {
    if (!file)
        return std::nullopt;
    for (auto [group, key] : spectacleKeys) {
        if (const std::optional<KdeEntry> entry = kdeEntry(*file, group, key)) {
            const std::optional<std::string> text = kdeText(*entry);
            return text ? localFolder(*text) : std::nullopt;
        }
    }
    return std::nullopt;
}

// The value of `key` in the section `section` of a Qt settings file
// (QSettings' INI format) when it is one string: quotes and escapes undone,
// a "\x" or octal escape read as a UTF-16 code unit, an unquoted ";" starting
// a comment. None when it is not there or is a list (an unquoted ",").
std::optional<std::string> qtIniString(std::string_view text, std::string_view section, std::string_view key) {
    const std::string header = "[" + std::string(section) + "]";
    bool inSection = false;
    std::optional<std::string_view> raw;
    for (std::string_view line : lines(text)) {
        line = trimmed(line);
        if (line.starts_with('[')) {
            inSection = line == header;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (inSection && equals != std::string_view::npos && trimmed(line.substr(0, equals)) == key)
            raw = trimmed(line.substr(equals + 1));
    }
    if (!raw)
        return std::nullopt;

    // Escaped code units are held until what follows shows whether they
    // pair; unquoted white space until more than white space follows.
    std::string value, blanks;
    std::u16string units;
    const auto writeUnits = [&] {
        value += Text::fromUtf16(units);
        units.clear();
    };
    const auto writeBlanks = [&] {
        value += blanks;
        blanks.clear();
    };
    const auto write = [&](char c) {
        writeUnits();
        writeBlanks();
        value += c;
    };
    bool quoted = false;
    for (std::size_t i = 0; i < raw->size(); ++i) {
        const char c = (*raw)[i];
        if (c == '"') {
            quoted = !quoted;
            writeBlanks();
        } else if (!quoted && c == ',') {
            return std::nullopt;
        } else if (!quoted && c == ';') {
            break;
        } else if (!quoted && isBlank(c)) {
            writeUnits();
            blanks += c;
        } else if (c != '\\' || i + 1 == raw->size()) {
            write(c);
        } else if (const char next = (*raw)[++i]; next == 'x' || (next >= '0' && next <= '7')) {
            const int base = next == 'x' ? 16 : 8;
            int unit = next == 'x' ? 0 : next - '0';
            for (int digit; i + 1 < raw->size() && (digit = Text::hexDigitValue((*raw)[i + 1])) >= 0 && digit < base;
                 ++i)
                unit = (unit * base + digit) & 0xFFFF;
            writeBlanks();
            units += static_cast<char16_t>(unit);
        } else {
            constexpr std::string_view named = "abfnrtv", meant = "\a\b\f\n\r\t\v";
            const std::size_t at = named.find(next);
            write(at == std::string_view::npos ? next : meant[at]);
        }
    }
    writeUnits();
    return value;
}

std::optional<std::string> flameshotFolder(const std::optional<std::string>& file) {
    const std::optional<std::string> path = file ? qtIniString(*file, "General", "savePath") : std::nullopt;
    return path ? localFolder(*path) : std::nullopt;
}

}  // namespace

std::vector<std::string> defaults() {
    const std::string config = Paths::configDirectory();
    const std::optional<std::string> userDirs = readSettings(config + "/user-dirs.dirs");
    // A disabled pictures folder is the home folder, as the XDG rules say,
    // and its "Screenshots" folder is where GNOME Shell saves then.
    std::optional<std::string> screenshots = userDirectory(userDirs, "PICTURES", "Pictures");
    if (screenshots)
        screenshots = absoluteFolder(*screenshots + "/Screenshots");
    const std::optional<std::string> found[] = {
        userDirectory(userDirs, "DESKTOP", "Desktop"),
        screenshots,
        spectacleFolder(readSettings(config + "/spectaclerc")),
        flameshotFolder(readSettings(config + "/flameshot/flameshot.ini")),
    };

    // The home folder, or one that holds it, would have every file of the
    // user scanned: it is no screenshot folder.
    const std::string home = inHome("").value_or("/");
    std::vector<std::string> folders;
    for (const std::optional<std::string>& folder : found) {
        if (!folder || within(home, *folder))
            continue;
        if (std::any_of(folders.begin(), folders.end(), [&](const std::string& kept) { return within(*folder, kept); }))
            continue;
        std::erase_if(folders, [&](const std::string& kept) { return within(kept, *folder); });
        folders.push_back(*folder);
    }
    return folders;
}

bool isDefault(const std::string& folder) {
    const std::optional<std::string> normal = absoluteFolder(folder);
    if (!normal)
        return false;
    const std::vector<std::string> folders = defaults();
    return std::find(folders.begin(), folders.end(), *normal) != folders.end();
}

}  // namespace kaviplex::ScreenshotFolders
