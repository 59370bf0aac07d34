#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::test {

// The desktop's opener as the program under test meets it: an xdg-open put first on the program's
// PATH that opens nothing and records each call with its argument count and every argument, byte for
// byte. An address split into several arguments, cut short or with a line break in it shows as such.
class StandInOpener {
public:
    using Call = std::vector<std::string>;  // the arguments of one call, without the program name

    // Writes the stand-in into `folder`, which must outlive it.
    explicit StandInOpener(const std::filesystem::path& folder);

    // Entries for the program's environment: the PATH that finds the stand-in first, and where it
    // records.
    [[nodiscard]] std::vector<std::string> Environment() const;

    // Every complete call recorded so far, in order.
    [[nodiscard]] std::vector<Call> Calls() const;

    // The program hands the address over and may end at once; the opener runs detached from it and
    // records a little later. Waits up to `limit` for a first call and a little more for any that
    // follow it, then returns all of them (none when the limit passed).
    [[nodiscard]] std::vector<Call> CallsWithin(std::chrono::milliseconds limit) const;

    // For tests that expect no call: gives a detached opener the time it would take to record, then
    // returns what was recorded.
    [[nodiscard]] std::vector<Call> CallsAfterSettling() const;

private:
    std::filesystem::path folder_;
    std::filesystem::path record_;
};

}  // namespace quorvel::test
