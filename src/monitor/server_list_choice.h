#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// What decides which server list a click on Start reads.
struct ServerListPlaces {
    std::optional<std::string> listOption;  // --list FILE, as typed
    std::string startDirectory;             // where the program was started; empty when unknown
    std::optional<std::string> xdgConfigHome;
    std::optional<std::string> home;
    std::string programDirectory;  // as ProgramDirectory() gives it
};

// Whether anything stands at a path: a file of any kind, or a link even when it leads nowhere.
using PathTaken = std::function<bool(const std::string& path)>;

// The list file to read, in this order: FILE of --list (a relative one taken from the start
// directory); $XDG_CONFIG_HOME/quorvel/server.txt (~/.config/quorvel/server.txt when that variable is
// unset, empty or relative) when something stands there; server.txt beside the program. The user's
// file is chosen even when it cannot be read: it then reads as an empty list, as an unreadable list
// beside the program does, and never hands over to the one beside the program. Empty when --list
// names a relative FILE and the start directory is unknown, which reads as a missing list.
[[nodiscard]] std::string ChooseServerList(const ServerListPlaces& places, const PathTaken& taken);

// The real check for ChooseServerList: lstat() finds something, or fails for a reason other than
// the path's absence (a directory on the way that may not be searched).
[[nodiscard]] bool PathTakenOnDisk(const std::string& path);

// Remembers --list FILE with the directory the program was started in, for every later choice.
// Called at most once, before any thread starts.
void UseServerListOption(std::string file, std::string startDirectory);

// The choice for this process now: its --list option, its environment, its program's directory.
[[nodiscard]] std::string ServerListPathNow();

}  // namespace quorvel
