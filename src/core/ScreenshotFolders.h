#pragma once
// The folders where this desktop keeps screenshots, which a first run
// watches:
// - the desktop folder and the "Screenshots" folder of the pictures folder,
//   as user-dirs.dirs in the configuration folder names them (else
//   ~/Desktop and ~/Pictures): GNOME Shell saves screenshots there, and so
//   do Spectacle and Flameshot until told otherwise;
// - the save folder set in Spectacle's settings (spectaclerc) and in
//   Flameshot's (flameshot/flameshot.ini), where one is set.
// The files are read as text and nothing in them is run: of the expansions a
// shell or KDE would make, only a leading $HOME (and "~") is made, and a
// value that needs any other gives no folder. Read afresh at every call.
#include <string>
#include <vector>

namespace kaviplex::ScreenshotFolders {

// The folders in the order above, each once: none that is the home folder
// or holds it (a disabled desktop folder names the home folder), and of two
// folders one inside the other only the outer one. Lexically normal absolute
// paths without a trailing "/"; whether they exist is not asked.
std::vector<std::string> defaults();

// Whether `folder` is one of defaults(), both taken lexically normal.
bool isDefault(const std::string& folder);

}  // namespace kaviplex::ScreenshotFolders
