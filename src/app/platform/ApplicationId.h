#pragma once
// The program's reverse-DNS application id, the one name the desktop knows it
// by: its name on the session bus, its launcher "<id>.desktop" in the
// application menu, its icon in the icon theme, its autostart entry, and the
// desktop file name Qt hands to the window system and the portals. The build
// sets it once (the top CMakeLists.txt), as the installed files are named
// after it as well.
namespace kaviplex {

inline constexpr const char* applicationId = KAVIPLEX_APPLICATION_ID;

}  // namespace kaviplex
