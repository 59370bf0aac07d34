/*
 * Picks the server list file to read. ServerListPathNow puts the --list option (kept in a
 * function-local static by UseServerListOption) together with XDG_CONFIG_HOME, HOME and the
 * program directory, all read afresh on each call, and hands them to ChooseServerList.
 * ChooseServerList reads nothing from the process itself, so the disk check comes in as a
 * parameter.
 */
#include "monitor/server_list_choice.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/program_directory.h"

namespace quorvel {
namespace {

// Only a leading slash counts as absolute, so an empty path is relative.
bool Absolute(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

std::string Joined(const std::string& directory, const std::string& name) {
    // A trailing slash is not doubled: "/home/u/" joined with ".config" gives "/home/u/.config".
    if (!directory.empty() && directory.back() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

// The XDG base-directory rules: an unset, empty or relative XDG_CONFIG_HOME means $HOME/.config.
std::optional<std::string> UserConfigDirectory(const ServerListPlaces& places) {
    if (places.xdgConfigHome && Absolute(*places.xdgConfigHome)) {
        return *places.xdgConfigHome;
    }
    if (places.home && Absolute(*places.home)) {
        return Joined(*places.home, ".config");
    }
    return std::nullopt;
}

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

struct ListOption {
    std::string file;
    std::string startDirectory;
};

std::optional<ListOption>& ListOptionOfThisProcess() {
    static std::optional<ListOption> option;
    return option;
}

}  // namespace

std::string ChooseServerList(const ServerListPlaces& places, const PathTaken& taken) {
    if (places.listOption) {
        const std::string& file = *places.listOption;
        if (Absolute(file)) {
            return file;
        }
        // With no known start directory, a relative FILE yields an empty path rather than one
        // taken from the current directory.
        return places.startDirectory.empty() ? std::string() : Joined(places.startDirectory, file);
    }
    if (const std::optional<std::string> config = UserConfigDirectory(places)) {
        const std::string own = Joined(*config, "quorvel/server.txt");
        if (taken(own)) {
            return own;
        }
    }
    return places.programDirectory + "/server.txt";
}

bool PathTakenOnDisk(const std::string& path) {
    struct stat info {};
    // errno is read only when lstat fails, because || short-circuits. EACCES from a directory on
    // the way counts as taken, so the user's file is still chosen.
    return ::lstat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

void UseServerListOption(std::string file, std::string startDirectory) {
    ListOptionOfThisProcess() = ListOption{std::move(file), std::move(startDirectory)};
}

std::string ServerListPathNow() {
    ServerListPlaces places;
    if (const std::optional<ListOption>& option = ListOptionOfThisProcess()) {
        places.listOption = option->file;
        places.startDirectory = option->startDirectory;
    }
    places.xdgConfigHome = Environment("XDG_CONFIG_HOME");
    places.home = Environment("HOME");
    places.programDirectory = ProgramDirectory();
    return ChooseServerList(places, PathTakenOnDisk);
}

}  // namespace quorvel
