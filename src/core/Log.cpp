/*
 * Sends each record to the systemd journal with structured fields when the journal's socket exists
 * and the send succeeds; otherwise prints one line to standard error. The level becomes a syslog
 * priority for the journal and a lowercase word for standard error.
 */
#include "Log.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <cstdio>
#include <mutex>

namespace kaviplex::Log {
namespace {

int priority(Level level) {
    switch (level) {
    case Level::Debug:
        return LOG_DEBUG;
    case Level::Info:
        return LOG_INFO;
    case Level::Notice:
        return LOG_NOTICE;
    case Level::Error:
        return LOG_ERR;
    case Level::Fault:
        return LOG_CRIT;
    }
    // Reached only for a value outside the enumerators, which then logs as Info.
    return LOG_INFO;
}

const char* levelName(Level level) {
    switch (level) {
    case Level::Debug:
        return "debug";
    case Level::Info:
        return "info";
    case Level::Notice:
        return "notice";
    case Level::Error:
        return "error";
    case Level::Fault:
        return "fault";
    }
    return "info";
}

// sd_journal_send reports success even when nobody reads the socket, so
// look for the journal's socket itself once.
bool journalListens() {
    // Checked once per process by a static initialiser, so a journal that appears later is not
    // noticed.
    static const bool listens = [] {
        struct stat st {};
        return stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode);
    }();
    return listens;
}

}  // namespace

void write(std::string_view category, Level level, std::string_view message) {
    // The views need not end in a null byte, hence "%.*s" with explicit lengths; any nonzero
    // result falls through to standard error.
    if (journalListens() &&
        sd_journal_send("MESSAGE=%.*s", static_cast<int>(message.size()), message.data(), "PRIORITY=%d",
                        priority(level), "SYSLOG_IDENTIFIER=kaviplex", "KAVIPLEX_SUBSYSTEM=%.*s",
                        static_cast<int>(subsystem.size()), subsystem.data(), "KAVIPLEX_CATEGORY=%.*s",
                        static_cast<int>(category.size()), category.data(), nullptr) == 0)
        return;
    // One lock shared by all callers, so records from different threads are written one at a time.
    static std::mutex stderrLock;
    std::lock_guard lock(stderrLock);
    std::fprintf(stderr, "kaviplex [%.*s] %s: %.*s\n", static_cast<int>(category.size()), category.data(),
                 levelName(level), static_cast<int>(message.size()), message.data());
}

}  // namespace kaviplex::Log
