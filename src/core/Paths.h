#pragma once
// Where Kaviplex keeps its files on this desktop: the folder "Kaviplex" in
// the user's data folder ($XDG_DATA_HOME, else ~/.local/share) holds
// config.json, kaviplex.db and the thumbnails folder. Every folder is computed
// afresh at every call, so a test that points XDG_DATA_HOME, XDG_CONFIG_HOME
// or HOME elsewhere is obeyed at once.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kaviplex::Paths {

// $HOME, else the home folder of the password database.
std::string homeDirectory();

// The user's data folder: $XDG_DATA_HOME when it is an absolute path,
// else the home folder followed by "/.local/share".
std::string dataDirectory();

// The user's configuration folder, where the desktop and other programs
// keep their settings: $XDG_CONFIG_HOME when it is an absolute path, else
// the home folder followed by "/.config".
std::string configDirectory();

// dataDirectory() + "/Kaviplex". Not created here.
std::string kaviplexDirectory();

// Creates `folder` with its missing parents and makes it private to its
// owner whatever the umask (group and others lose every permission): the data folder holds the text and a
// picture of every screenshot. The first call of a run also tightens what an
// earlier build left open in the Kaviplex folder (the folder, its files and
// the thumbnails folder; the thumbnails themselves are tightened by the
// launch clean-up) and logs once when it changed anything. Throws
// std::filesystem::filesystem_error when the folder cannot be made.
void createPrivateDirectory(const std::string& folder);

// Takes every permission of group and others away from a file or folder;
// true when it had any.
bool makePrivate(const std::string& path);

// Writes the bytes to a temporary file beside `path` (".<name>.XXXXXX"),
// flushes it to the disk and renames it over `path`, so a reader sees the old
// file or the new one, never a part. The file is private to its owner (0600). Throws
// std::filesystem::filesystem_error; on failure `path` is as it was and no
// temporary file remains.
void writeFileAtomically(const std::string& path, std::string_view bytes);

// Removes the temporary files writeFileAtomically leaves beside `path` when
// the process dies during a write, except those modified within `minimumAge`:
// they may belong to a write still under way in another process. A file that
// cannot be removed is left; nothing is thrown.
void removeStaleTemporaryFiles(const std::string& path, std::chrono::seconds minimumAge);

// Keeps a damaged file aside, replacing nothing: renames `path` to
// "<path>.damaged-<UTC date and time>" (a name that sorts by time), with
// "-2", "-3", ... added while an earlier copy holds the name, and each file
// `path` + suffix that exists to that name + the same suffix, so that a
// database keeps its journals beside it. All or none: when a rename fails,
// those done before it are undone. A rename needs no read permission on the
// file itself, so an unreadable file is kept aside all the same. A plain
// file becomes private to the user (0600). Returns the new name of `path`;
// throws std::filesystem::filesystem_error.
std::string keepAside(const std::string& path, const std::vector<std::string>& suffixes = {});

// Undoes keepAside(): renames `copy` and each `copy` + suffix that exists
// back to `path` (+ suffix), replacing nothing; all or none, like
// keepAside(). Throws std::filesystem::filesystem_error.
void putBack(const std::string& copy, const std::string& path, const std::vector<std::string>& suffixes = {});

// The last path component ("a.png" of "/x/a.png"; "" of "/").
std::string lastPathComponent(const std::string& path);

// The extension after the last "." of the last component, without the dot;
// "" when there is none or the name is only a leading dot.
std::string pathExtension(const std::string& path);

}  // namespace kaviplex::Paths
