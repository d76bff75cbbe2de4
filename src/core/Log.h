#pragma once
// The program's log: records go to the systemd journal under the identifier
// "kaviplex", with the subsystem and the category ("App", "Settings",
// "Indexer") as fields and the journal priority taken from the level. Where
// no journal listens, records go to standard error instead.
#include <string>
#include <string_view>

namespace kaviplex::Log {

// The program's application id, which the build sets.
inline constexpr std::string_view subsystem = KAVIPLEX_APPLICATION_ID;

enum class Level { Debug, Info, Notice, Error, Fault };

void write(std::string_view category, Level level, std::string_view message);

inline void info(std::string_view category, std::string_view message) {
    write(category, Level::Info, message);
}
inline void notice(std::string_view category, std::string_view message) {
    write(category, Level::Notice, message);
}
inline void error(std::string_view category, std::string_view message) {
    write(category, Level::Error, message);
}

}  // namespace kaviplex::Log
