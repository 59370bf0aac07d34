/*
 * Tests `ChooseServerList`, which takes the possible places of the server list and a predicate
 * saying whether a path is taken, and returns one path. The `--list` option comes first, then an
 * absolute, non-empty `XDG_CONFIG_HOME`, then an absolute `HOME`'s `.config`, and last the
 * program's directory. Each parameterised case runs inside a scratch folder named by process id,
 * with the user's file placed at both user locations. `Expand` turns the markers `~` and `@` in a
 * case into real paths. A second fixture checks that `LoadServerList` takes the user's list over
 * the one beside the program, even when the user's entry cannot be read.
 */
#include "monitor/server_list_choice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "monitor/server_list.h"
#include "monitor/shared_text.h"
#include "platform/program_directory.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// What stands at the user's list in a case.
enum class UserFile { kNone, kReadable, kUnreadable, kDirectory, kDanglingLink };

// One row of the table: the places given to the chooser and the path it must return.
struct ChoiceCase {
    const char* name;
    std::optional<std::string> listOption;     // "~" stands for the scratch folder
    std::optional<std::string> xdgConfigHome;  // likewise
    std::optional<std::string> home;           // likewise
    UserFile userFile;                         // placed under "~/config" and "~/home/.config"
    std::string chosen;                        // likewise; "@" stands for the program's directory
};

void PrintTo(const ChoiceCase& choice, std::ostream* out) {
    *out << choice.name;
}

// Puts what a case names at file; a dangling link leads to nowhere, which must not exist.
void Place(UserFile kind, const fs::path& file, const fs::path& nowhere) {
    if (kind == UserFile::kNone) {
        return;
    }
    fs::create_directories(file.parent_path());
    switch (kind) {
        case UserFile::kReadable:
            std::ofstream(file) << "own=127.0.0.1\n";
            break;
        case UserFile::kUnreadable:
            std::ofstream(file) << "own=127.0.0.1\n";
            // Clears every permission bit, so the file is there but cannot be opened for reading
            // by its owner.
            fs::permissions(file, fs::perms::none);
            break;
        case UserFile::kDirectory:
            fs::create_directory(file);
            break;
        case UserFile::kDanglingLink:
            // The link's target is never created, so the link dangles.
            fs::create_symlink(nowhere, file);
            break;
        case UserFile::kNone:
            break;
    }
}

// A scratch folder standing in for the user's home and configuration directories.
class ServerListChoice : public testing::TestWithParam<ChoiceCase> {
protected:
    // Run from the scratch folder, where a relative XDG_CONFIG_HOME or HOME would find the case's file.
    ServerListChoice() {
        // Member initialisers run before this body, so `startDirectory_` already holds the
        // directory the test began in.
        fs::create_directories(scratch_);
        // Entering the scratch folder makes relative values such as `config` or `home` lead to the
        // case's files, which the chooser must still ignore.
        fs::current_path(scratch_);
    }
    ~ServerListChoice() override {
        // Returns to the start directory before removing the scratch folder, so later tests do not
        // run in a removed directory.
        fs::current_path(startDirectory_);
        fs::remove_all(scratch_);
    }

    // Only a leading marker is replaced: `~/home` becomes the scratch path plus `/home`, and
    // `@/server.txt` becomes `/opt/program/server.txt`.
    [[nodiscard]] std::string Expand(const std::string& text) const {
        if (text.starts_with("~")) {
            return scratch_.string() + text.substr(1);
        }
        if (text.starts_with("@")) {
            return kProgramDirectory + text.substr(1);
        }
        return text;
    }

    const std::string kProgramDirectory = "/opt/program";
    const fs::path startDirectory_ = fs::current_path();
    // The process id keeps parallel runs of this test from sharing one folder.
    const fs::path scratch_ = fs::temp_directory_path() / ("quorvel-list-choice-" + std::to_string(::getpid()));
};

TEST_P(ServerListChoice, PicksTheFirstListThatIsThere) {
    const ChoiceCase& row = GetParam();
    // The same file stands at both user locations, so the returned path shows which place the
    // chooser trusted.
    Place(row.userFile, scratch_ / "config/quorvel/server.txt", scratch_ / "nothing");
    Place(row.userFile, scratch_ / "home/.config/quorvel/server.txt", scratch_ / "nothing");
    ServerListPlaces places;
    if (row.listOption) {
        places.listOption = Expand(*row.listOption);
    }
    // The start directory is never created; a relative option is joined to it without a check on
    // disk.
    places.startDirectory = Expand("~/started here");
    if (row.xdgConfigHome) {
        places.xdgConfigHome = Expand(*row.xdgConfigHome);
    }
    if (row.home) {
        places.home = Expand(*row.home);
    }
    places.programDirectory = kProgramDirectory;
    // Rows with an unreadable file, a directory or a dangling link still expect the user's path.
    // So a path counts as taken whenever something stands there.
    EXPECT_EQ(ChooseServerList(places, PathTakenOnDisk), Expand(row.chosen));
}

// Where the cases' lists lie.
const std::string kHomeList = "~/home/.config/quorvel/server.txt";
// Chosen when `XDG_CONFIG_HOME` is the absolute scratch `config` folder.
const std::string kConfigList = "~/config/quorvel/server.txt";
// The fallback, chosen when no user place is absolute and taken.
const std::string kBeside = "@/server.txt";

// `RelativeXdgConfigHomeIsIgnored` gives the relative value `config`, which from the scratch
// folder would reach the file, yet `HOME`'s list wins. In the row after it, `HOME` leads to
// nothing and the list beside the program is chosen. `MissingListOptionFileIsStillChosen` shows
// the option path is returned without a look on disk.
const ChoiceCase kChoices[] = {
    {"NoUserFileMeansTheListBesideTheProgram", {}, {}, "~/home", UserFile::kNone, kBeside},
    {"UserFileUnderHomeConfig", {}, {}, "~/home", UserFile::kReadable, kHomeList},
    {"UserFileUnderXdgConfigHome", {}, "~/config", "~/home", UserFile::kReadable, kConfigList},
    {"XdgConfigHomeElsewhereWithoutTheFile", {}, "~/elsewhere", "~/home", UserFile::kReadable, kBeside},
    {"EmptyXdgConfigHomeMeansHomeConfig", {}, "", "~/home", UserFile::kReadable, kHomeList},
    {"RelativeXdgConfigHomeIsIgnored", {}, "config", "~/home", UserFile::kReadable, kHomeList},
    {"RelativeXdgConfigHomeIsIgnoredEvenWhereItLeads", {}, "config", "~/nobody", UserFile::kReadable, kBeside},
    {"NoHomeAndNoXdgConfigHome", {}, {}, {}, UserFile::kReadable, kBeside},
    {"RelativeHomeIsIgnored", {}, {}, "home", UserFile::kReadable, kBeside},
    {"UnreadableUserFileIsStillTheUsers", {}, {}, "~/home", UserFile::kUnreadable, kHomeList},
    {"DirectoryAtTheUserFileIsStillTheUsers", {}, "~/config", {}, UserFile::kDirectory, kConfigList},
    {"DanglingLinkAtTheUserFileIsStillTheUsers", {}, "~/config", {}, UserFile::kDanglingLink, kConfigList},
    {"AbsoluteListOptionOverUserFile", "/srv/lists/a.txt", {}, "~/home", UserFile::kReadable, "/srv/lists/a.txt"},
    {"RelativeListOptionFromTheStartDirectory",
     "lists/a.txt",
     {},
     "~/home",
     UserFile::kReadable,
     "~/started here/lists/a.txt"},
    {"MissingListOptionFileIsStillChosen", "~/no such list", "~/config", {}, UserFile::kReadable, "~/no such list"},
};

// Names each case after its row, so a failure reads as the rule it breaks.
INSTANTIATE_TEST_SUITE_P(Places, ServerListChoice, testing::ValuesIn(kChoices),
                         [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// A predicate that says everything is taken still yields an empty path: a relative option without
// a start directory has nothing to be joined to.
TEST(ServerListChoiceOption, RelativeFileWithoutAStartDirectoryIsNoFile) {
    ServerListPlaces places;
    places.listOption = "server.txt";
    places.programDirectory = "/opt/program";
    EXPECT_EQ(ChooseServerList(places, [](const std::string&) { return true; }), "");
}

// A user's list that is there but cannot be read is an empty list, even with a list beside the program.
class UserListLoading : public testing::Test {
protected:
    // The list beside the program is written without a final line end, so its text tells it from
    // the user's list.
    UserListLoading() {
        fs::create_directories(config_ / "quorvel");
        std::ofstream(beside_, std::ios::binary) << "beside=127.0.0.1";
        // Saves the caller's `XDG_CONFIG_HOME`, if any, so the destructor can restore it exactly.
        if (const char* before = std::getenv("XDG_CONFIG_HOME")) {
            before_ = before;
        }
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    }
    // Restores or unsets the variable, so later tests see the environment they started with.
    ~UserListLoading() override {
        if (before_) {
            ::setenv("XDG_CONFIG_HOME", before_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        fs::remove_all(config_);
        fs::remove(beside_);
    }

    const fs::path config_ = fs::temp_directory_path() / ("quorvel-user-config-" + std::to_string(::getpid()));
    const fs::path own_ = config_ / "quorvel/server.txt";
    // The real directory of this test program, where `LoadServerList` looks for the fallback list.
    const fs::path beside_ = fs::path(ProgramDirectory()) / "server.txt";
    std::optional<std::string> before_;
    SharedText list_;
};

// A directory or a dangling link at the user's path gives empty text, not the list beside the
// program. Each load starts from `left over`, so an empty result shows the load wrote over it.
TEST_F(UserListLoading, TheUsersListWinsAndNeverHandsOver) {
    const struct {
        const char* note;
        UserFile own;
        std::string text;
    } rows[] = {
        {"no list of the user's", UserFile::kNone, "beside=127.0.0.1"},
        {"a readable list of the user's", UserFile::kReadable, "own=127.0.0.1\n"},
        {"a directory where the user's list would be", UserFile::kDirectory, ""},
        {"a dangling link as the user's list", UserFile::kDanglingLink, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        // A row may leave a directory or a link at `own_`, so it is cleared before the next row
        // places its own.
        fs::remove_all(own_);
        Place(row.own, own_, config_ / "nothing");
        list_.Replace("left over");
        LoadServerList(list_);
        const auto text = list_.Snapshot();
        // An empty optional would mean nothing was loaded at all, which no row allows.
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, row.text);
    }
}

}  // namespace
}  // namespace quorvel
