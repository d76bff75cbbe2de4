/*
 * Builds a fixed set of synthetic screen texts for benchmarks. It draws on manual pages, package
 * documentation, C headers and licence texts found on the machine, plus generated mail and chat
 * screens. Each text is 300 to 2000 bytes, roughened with recognition-like errors. load first
 * tries the cache file named after ScreenCorpus::version, and only when that file holds too few
 * texts does it read the sources and make new texts with one Mersenne Twister seeded by a
 * constant, so the same files on disk give the same texts. Pages flow through readSources,
 * readPages and readText, shaped by stripRoff and screenLines; makeText then builds each screen.
 */
#include "ScreenCorpus.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include <zlib.h>

namespace kaviplex::bench {
namespace {

namespace fs = std::filesystem;

// Every text's target length is drawn uniformly between these two bounds, and cut never shortens a
// text below shortestText for the sake of a word boundary.
constexpr std::size_t shortestText = 300;
constexpr std::size_t longestText = 2000;
constexpr std::uint32_t seed = 14;

// A kind of document and the pages of it that were read, each page the text
// of one file.
struct Source {
    const char* name;
    // Weights are relative to each other, as discrete_distribution normalises them.
    double weight;  // share of the texts cut from this kind
    // A budget of 0 marks a kind that is generated rather than read from files.
    std::uint64_t budget;  // bytes read at most
    std::vector<std::string> pages;
    // The bytes of the pages kept so far, which readPages checks against the budget.
    std::uint64_t bytes = 0;
};

// Valid UTF-8 stays; every other byte becomes '?', as a store of recognised
// text never holds invalid UTF-8.
std::string validUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte fixes the sequence length: below 0x80 one byte, 110xxxxx two, 1110xxxx
        // three, 11110xxx four; any other lead byte is invalid.
        std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
        // A sequence running past the end is invalid, and so is a NUL byte.
        bool valid = length > 0 && i + length <= text.size() && (length > 1 || byte != 0);
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

std::string readPlain(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string readGzip(const fs::path& path) {
    std::string text;
    // A file that cannot be opened yields an empty text, which readPages then drops as too short.
    if (gzFile file = gzopen(path.c_str(), "rb")) {
        std::array<char, 65536> buffer;
        for (int n; (n = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0;)
            text.append(buffer.data(), static_cast<std::size_t>(n));
        gzclose(file);
    }
    return text;
}

std::string readText(const fs::path& path) {
    std::string text = path.extension() == ".gz" ? readGzip(path) : readPlain(path);
    // Only the first 256 KiB are kept.
    text.resize(std::min<std::size_t>(text.size(), 256 << 10));  // the start of a long changelog is enough
    // A NUL byte marks binary content; the empty result is later rejected by readPages for being
    // under 200 bytes.
    if (text.find('\0') != std::string::npos)  // not a text after all
        return {};
    return validUtf8(text);
}

// A roff escape's replacement: fonts, sizes and spacing vanish, the common
// special characters become their plain look.
std::string roffCharacter(std::string_view name) {
    if (name == "em" || name == "en")
        return "-";
    if (name == "bu")
        return "*";
    if (name == "aq" || name == "cq" || name == "oq")
        return "'";
    if (name == "dq" || name == "lq" || name == "rq")
        return "\"";
    if (name == "co")
        return "(c)";
    if (name == "ti")
        return "~";
    if (name == "ha")
        return "^";
    // Unknown names produce nothing, so the escape vanishes from the text.
    return "";
}

std::string stripRoffEscapes(std::string_view line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A backslash at the very end of the line is kept as it is.
        if (line[i] != '\\' || i + 1 == line.size()) {
            out += line[i];
            continue;
        }
        const char c = line[++i];
        // This consumes the argument of an escape such as \fB, \f(CW or \f[B] by moving `i` to its
        // last character. A bracket with no closing ']' leaves `i` in place, so the rest is copied
        // as text.
        auto bracketed = [&]() -> std::string_view {  // \X(ab or \X[name] or \Xa
            if (i + 1 >= line.size())
                return {};
            if (line[i + 1] == '(' && i + 3 < line.size()) {
                i += 3;
                return line.substr(i - 1, 2);
            }
            if (line[i + 1] == '[') {
                const auto end = line.find(']', i + 2);
                if (end == std::string_view::npos)
                    return {};
                const auto name = line.substr(i + 2, end - i - 2);
                i = end;
                return name;
            }
            ++i;
            return line.substr(i, 1);
        };
        // clang-format off
        switch (c) {
        case 'f': case '*': case 'n': case 'F': case 'm': case 'M': case 'g': case 'k': case 'V':
            bracketed();
            break;
        case '(':
            // \(xx names exactly two characters, so \(em becomes "-"; with fewer than two left on
            // the line, nothing is added.
            if (i + 2 < line.size()) {
                out += roffCharacter(line.substr(i + 1, 2));
                i += 2;
            }
            break;
        case '[': {
            const auto end = line.find(']', i);
            if (end != std::string_view::npos) {
                out += roffCharacter(line.substr(i + 1, end - i - 1));
                i = end;
            }
            break;
        }
        case 's':  // \s+2, \s-1, \s0
            // Skips the sign and digits of a size change, so that \s-1 leaves no trace.
            while (i + 1 < line.size() &&
                   (line[i + 1] == '+' || line[i + 1] == '-' || std::isdigit(static_cast<unsigned char>(line[i + 1]))))
                ++i;
            break;
        case '-':
            out += '-';
            break;
        case 'e':
        case '\\':
            out += '\\';
            break;
        case ' ': case '~': case '0':
            out += ' ';
            break;
        case '"':  // a comment runs to the end of the line
            // Everything after \" is dropped, including the rest of the line.
            return out;
        // These zero-width and spacing escapes leave nothing behind.
        case '&': case ',': case '/': case '|': case '^': case 'c': case '%': case ':':
            break;
        default:
            // Any other escaped character stands for itself.
            out += c;
        }
        // clang-format on
    }
    return out;
}

// A manual page as it reads on a screen: macro lines give their arguments
// (headings, bold and italic words), requests and comments go.
std::string stripRoff(const std::string& page) {
    static const std::array<std::string_view, 22> textMacros = {"SH", "SS", "B",  "I",  "BI", "BR", "IB", "IR",
                                                                "RB", "RI", "SM", "SB", "IP", "TQ", "Nm", "Nd",
                                                                "Ar", "Fl", "Sh", "Ss", "Pa", "Xr"};
    std::string out;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        // Comment lines in all three spellings are dropped entirely.
        if (line.starts_with(".\\\"") || line.starts_with("'\\\"") || line.starts_with("\\\""))
            continue;
        if (line.starts_with(".") || line.starts_with("'")) {
            const auto end = line.find_first_of(" \t", 1);
            const std::string_view macro =
                std::string_view(line).substr(1, end == std::string::npos ? std::string::npos : end - 1);
            // A control line survives only when its macro is one of textMacros and it has
            // arguments. For example, '.SH "SEE ALSO"' becomes 'SEE ALSO', while '.PP' or '.TH
            // ...' disappears.
            if (end == std::string::npos || std::find(textMacros.begin(), textMacros.end(), macro) == textMacros.end())
                continue;
            line = line.substr(end + 1);
            std::erase(line, '"');
        }
        out += stripRoffEscapes(line);
        out += '\n';
    }
    return out;
}

// Lines as recognition gives them: without their indentation, no empty
// runs, tabs read as spaces.
std::string screenLines(const std::string& text) {
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::replace(line.begin(), line.end(), '\t', ' ');
        std::replace(line.begin(), line.end(), '\r', ' ');
        // After tabs and carriage returns become spaces, a line of only spaces is skipped, so
        // empty runs never reach the text.
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        const auto last = line.find_last_not_of(' ');
        out.append(line, first, last - first + 1);
        out += '\n';
    }
    return out;
}

std::vector<fs::path> filesUnder(const fs::path& root, const std::function<bool(const fs::path&)>& wanted) {
    std::vector<fs::path> files;
    std::error_code error;
    // An error ends the walk quietly with the files found so far, so an absent folder gives an
    // empty list.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error) && wanted(it->path()))
            files.push_back(it->path());
    }
    // Sorting makes the later shuffle depend only on the seed and the set of files, not on
    // directory order.
    std::sort(files.begin(), files.end());
    return files;
}

// Reads files of the list in a fixed random order until the budget is spent.
void readPages(Source& source, std::vector<fs::path> files, std::mt19937& random,
               const std::function<std::string(const std::string&)>& prepare = {}) {
    // The shared generator advances here, so each source's order also depends on the sources read
    // before it.
    std::shuffle(files.begin(), files.end(), random);
    for (const fs::path& file : files) {
        // The budget is checked before each read, so the last page kept may push the total past
        // the budget.
        if (source.bytes >= source.budget)
            break;
        std::string text = readText(file);
        if (prepare)
            text = prepare(text);
        text = screenLines(text);
        // Pages under 200 bytes after shaping are skipped and do not count toward the budget.
        if (text.size() < 200)
            continue;
        source.bytes += text.size();
        source.pages.push_back(std::move(text));
    }
}

bool startsWithAny(const std::string& name, std::initializer_list<const char*> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const char* p) { return name.starts_with(p); });
}

template <std::size_t N>
const char* pick(std::mt19937& random, const std::array<const char*, N>& words) {
    return words[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

const std::array<const char*, 20> names = {"Anna Berg",   "Tom Hughes",   "Priya Shah", "Lukas Meyer", "Sofia Rossi",
                                           "James Wong",  "Maria Garcia", "Ole Hansen", "Yuki Tanaka", "Fatima Khan",
                                           "David Cohen", "Emma Dubois",  "Noah Smith", "Lena Novak",  "Carlos Silva",
                                           "Aisha Bello", "Ben Carter",   "Mia Jensen", "Omar Haddad", "Chloe Martin"};
const std::array<const char*, 12> months = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
const std::array<const char*, 7> days = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const std::array<const char*, 16> topics = {
    "budget",   "release", "design review", "quarterly report", "offsite",    "hiring", "roadmap",    "migration",
    "contract", "launch",  "workshop",      "server upgrade",   "onboarding", "audit",  "newsletter", "training"};

std::string time(std::mt19937& random) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", std::uniform_int_distribution<int>(7, 22)(random),
                  std::uniform_int_distribution<int>(0, 59)(random));
    return text;
}

std::string number(std::mt19937& random) {
    return std::to_string(std::uniform_int_distribution<int>(1000, 99999)(random));
}

// One subject line of an inbox; invoices and apprentices are rare on
// purpose, so that the benchmark has selective words of both kinds.
std::string subject(std::mt19937& random) {
    // Out of 600 draws, one gives an apprentice subject, five an invoice number and two an invoice
    // notice, so invoices come up about 7 times in 600.
    const int kind = std::uniform_int_distribution<int>(0, 599)(random);
    if (kind == 0)
        return std::string("Apprentice placement for ") + pick(random, months);
    if (kind < 6)
        return "Invoice " + number(random) + " for " + pick(random, months);
    if (kind < 8)
        return "Your invoice from " + std::string(pick(random, names)).substr(0, 4) + " Ltd is ready";
    static const std::array<const char*, 14> forms = {"Re: %s meeting on %s",
                                                      "Notes from the %s call (%s)",
                                                      "Fwd: %s timeline, %s",
                                                      "%s: agenda for %s",
                                                      "Can we move the %s to %s?",
                                                      "Reminder: %s deadline %s",
                                                      "Draft %s attached (%s)",
                                                      "Lunch after the %s on %s?",
                                                      "Re: Re: %s feedback, %s",
                                                      "%s slides for %s",
                                                      "Your order has shipped (%s, %s)",
                                                      "Build failed: %s on %s",
                                                      "Password reset for your %s account (%s)",
                                                      "Photos from the %s, %s"};
    char line[160];
    // Every form has exactly two %s slots, filled with a topic and a day.
    std::snprintf(line, sizeof line, pick(random, forms), pick(random, topics), pick(random, days));
    return line;
}

const std::array<const char*, 24> sentences = {
    "Thanks for sending this over so quickly.",
    "I have attached the file with the latest numbers.",
    "Could you have a look before the meeting in the afternoon?",
    "Let me know if anything in the draft is unclear.",
    "The new version is on the shared drive in the usual folder.",
    "We agreed to move the deadline by a week.",
    "Please find the minutes of the call below.",
    "I will be out of the office until Monday.",
    "The server was down for an hour this morning, it is back now.",
    "Can you confirm the delivery address for the order?",
    "The payment is due within thirty days of the date of this message.",
    "Happy to join, just send me the link.",
    "The figures in the second table do not add up.",
    "I think we should keep the old design for now.",
    "See you at the station at half past eight.",
    "Here is the link to the recording of the session.",
    "The file is too large for mail, I put it in the cloud.",
    "We are still waiting for the answer from the bank.",
    "Please sign the form and send it back by Friday.",
    "Our team will review the request in the next sprint.",
    "Sorry for the late reply, it has been a busy week.",
    "The tickets are booked, the train leaves at nine.",
    "Do you still have the notes from the last workshop?",
    "All the best and have a nice weekend.",
};

const std::array<const char*, 24> chatLines = {
    "on my way",
    "running 10 min late sorry",
    "did you see the mail from the landlord?",
    "haha yes",
    "can you send me the file again",
    "the link does not work for me",
    "what time is dinner",
    "ok see you in a bit",
    "just landed",
    "who is bringing the cake",
    "thanks!!",
    "lol that is great",
    "call me when you are free",
    "meeting moved to 3",
    "did the package arrive",
    "I am at the cafe in the corner",
    "sure, no problem",
    "did you pay the bill yet?",
    "good night",
    "where did you park",
    "send pics",
    "the build is green again",
    "let's do Friday",
    "in a meeting, will call back",
};

// An inbox over half the screen, the open message under it.
std::string mailScreen(std::mt19937& random, std::size_t length) {
    std::string text = "Inbox (" + std::to_string(std::uniform_int_distribution<int>(1, 400)(random)) +
                       ")  Sent  Drafts  Archive  Spam\n";
    // Inbox lines fill about the first half of the target length; message sentences then fill the
    // rest.
    while (text.size() < length / 2)
        text += std::string(pick(random, names)) + "  " + subject(random) + "  " + pick(random, days) + " " +
                time(random) + "\n";
    const std::string from = pick(random, names);
    text += "From: " + from + "\nTo: me\nSubject: " + subject(random) + "\nHi,\n";
    for (int i = 0; text.size() < length; ++i)
        text += std::string(pick(random, sentences)) + (i % 3 == 2 ? "\n" : " ");
    // The mail is signed with the sender's first name and ends in the reply buttons.
    return text + "\n" + from.substr(0, from.find(' ')) + "\nReply  Reply all  Forward\n";
}

std::string chatScreen(std::mt19937& random, std::size_t length) {
    std::string text = std::string(pick(random, names)) + "  online\n";
    while (text.size() < length) {
        // Lines come from "You" or a named sender with even odds.
        const bool mine = std::uniform_int_distribution<int>(0, 1)(random) == 1;
        text += time(random) + " " + (mine ? std::string("You") : std::string(pick(random, names))) + ": " +
                pick(random, chatLines) + "\n";
    }
    return text + "Type a message\n";
}

// What recognition gets wrong now and then: l and 1, rn and m, O and 0.
std::string withRecognitionNoise(std::string text, std::mt19937& random) {
    std::uniform_real_distribution<double> chance(0, 1);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Random numbers are drawn only at candidate characters, so the noise pattern follows the
        // text. "rn" turns into "m" with 3 percent chance and consumes both letters.
        if (c == 'r' && i + 1 < text.size() && text[i + 1] == 'n' && chance(random) < 0.03) {
            out += 'm';
            ++i;
        } else if (c == 'm' && chance(random) < 0.004) {
            out += "rn";
        } else if (c == 'l' && chance(random) < 0.004) {
            out += '1';
        } else if (c == 'O' && chance(random) < 0.02) {
            out += '0';
        } else {
            out += c;
        }
    }
    return out;
}

// Cuts a piece of a text at a character boundary, near white space.
std::string cut(const std::string& text, std::size_t length) {
    if (text.size() <= length)
        return text;
    // Without usable white space the cut falls exactly at `length`.
    std::size_t end = length;
    const auto space = text.find_last_of(" \n", length);
    // The last space or newline at or before `length` is used only if it keeps at least 300 bytes;
    // for length 1000 with a space at 987, the text ends at 987.
    if (space != std::string::npos && space >= shortestText)
        end = space;
    // The end is moved back over continuation bytes so that no UTF-8 sequence is split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// A screen of one document: from a random line on, as much as fits, topped
// up from another page of the same kind when the page ends first, now and
// then with a chat notification over it.
std::string documentScreen(const Source& source, std::size_t length, std::mt19937& random) {
    std::string text;
    while (text.size() < length) {
        // Needs at least one page; makeText gives read kinds without pages a weight of 0 so this
        // never runs for them.
        const std::string& page =
            source.pages[std::uniform_int_distribution<std::size_t>(0, source.pages.size() - 1)(random)];
        std::size_t start = std::uniform_int_distribution<std::size_t>(0, page.size() - 1)(random);
        // A start other than 0 moves to the next line break; when none follows, the loop draws
        // again.
        start = start == 0 ? 0 : page.find('\n', start);
        if (start == std::string::npos)
            continue;
        // Takes 200 bytes more than still needed, so that cut has white space to end on.
        text.append(page, start == 0 ? 0 : start + 1, length - text.size() + 200);
    }
    // One screen in seven gets a chat notification line on top.
    if (std::uniform_int_distribution<int>(0, 6)(random) == 0)
        text = std::string(pick(random, names)) + ": " + pick(random, chatLines) + "\n" + text;
    return text;
}

std::string makeText(std::vector<Source>& sources, std::mt19937& random) {
    std::vector<double> weights;
    for (const Source& source : sources)
        weights.push_back(source.pages.empty() && source.budget > 0 ? 0 : source.weight);
    const std::size_t kind = std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(random);
    const std::size_t length = std::uniform_int_distribution<std::size_t>(shortestText, longestText)(random);
    std::string text;
    const std::string_view name = sources[kind].name;
    if (name == "mail")
        text = mailScreen(random, length);
    else if (name == "chat")
        text = chatScreen(random, length);
    else
        text = documentScreen(sources[kind], length, random);
    // Noise comes before cutting, so the text is cut to its final length after the replacements
    // that change its size.
    return cut(withRecognitionNoise(std::move(text), random), length);
}

std::vector<Source> readSources(std::mt19937& random) {
    // The budgets are shifted by 20 bits, so 16u << 20 is 16 MiB.
    std::vector<Source> sources = {
        {"manual pages", 0.30, 16u << 20, {}},
        {"/usr/share/doc", 0.18, 10u << 20, {}},
        {"headers", 0.14, 8u << 20, {}},
        {"licences", 0.08, 4u << 20, {}},
        {"mail", 0.18, 0, {}},
        {"chat", 0.12, 0, {}},
    };
    readPages(sources[0],
              filesUnder("/usr/share/man",
                         [](const fs::path& path) {
                             const std::string folder = path.parent_path().filename().string();
                             return path.parent_path().parent_path() == "/usr/share/man" && folder.starts_with("man") &&
                                    path.extension() == ".gz";
                         }),
              random, stripRoff);
    readPages(sources[1],
              filesUnder("/usr/share/doc",
                         [](const fs::path& path) {
                             const std::string name = path.filename().string();
                             return name == "copyright" ||
                                    startsWithAny(name, {"changelog", "NEWS", "README", "TODO"}) ||
                                    path.extension() == ".txt" || path.extension() == ".md";
                         }),
              random);
    readPages(sources[2],
              filesUnder("/usr/include",
                         [](const fs::path& path) { return path.extension() == ".h" || path.extension() == ".hpp"; }),
              random);
    // Every regular file in the licence folder is read.
    readPages(sources[3], filesUnder("/usr/share/common-licenses", [](const fs::path&) { return true; }), random);
    return sources;
}

fs::path cacheFile(const fs::path& folder) {
    return folder / ("screen-corpus-v" + std::to_string(ScreenCorpus::version) + ".txt");
}

// The kept texts: a line naming the sources, then each text after a line
// with its length in bytes.
bool readCache(const fs::path& file, std::size_t count, std::vector<std::string>& texts, std::string& sources) {
    std::ifstream in(file, std::ios::binary);
    // A missing file, or one without the sources line, counts as no cache.
    if (!in || !std::getline(in, sources))
        return false;
    texts.clear();
    for (std::size_t length; in >> length;) {
        // Skips the newline between the length and the text.
        in.get();
        std::string text(length, '\0');
        if (!in.read(text.data(), static_cast<std::streamsize>(length)))
            return false;
        texts.push_back(std::move(text));
    }
    // A cache with at least `count` texts is used whole, even when it holds more than asked for.
    return texts.size() >= count;
}

}  // namespace

ScreenCorpus ScreenCorpus::load(const fs::path& folder, std::size_t count) {
    ScreenCorpus corpus;
    const fs::path file = cacheFile(folder);
    if (readCache(file, count, corpus.texts_, corpus.sources_))
        return corpus;

    std::mt19937 random(seed);
    std::vector<Source> sources = readSources(random);
    corpus.sources_.clear();
    // Only read kinds are listed, each as its page count, name and KiB read.
    for (const Source& source : sources)
        if (source.budget > 0)
            corpus.sources_ += (corpus.sources_.empty() ? "" : ", ") + std::to_string(source.pages.size()) + " " +
                               source.name + " (" + std::to_string(source.bytes >> 10) + " KiB)";
    corpus.texts_.clear();
    corpus.texts_.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        corpus.texts_.push_back(makeText(sources, random));

    fs::create_directories(folder);
    // Writing to a ".part" file and then renaming it keeps a half-written cache from appearing
    // under the name readCache opens.
    const fs::path part = file.string() + ".part";
    {
        // The inner block closes the stream, so its data is flushed before the rename.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << corpus.sources_ << '\n';
        for (const std::string& text : corpus.texts_)
            out << text.size() << '\n' << text;
    }
    fs::rename(part, file);
    return corpus;
}

std::uint64_t ScreenCorpus::bytes() const {
    std::uint64_t total = 0;
    // The sum of the text lengths in bytes, the sources line not included.
    for (const std::string& text : texts_)
        total += text.size();
    return total;
}

}  // namespace kaviplex::bench
