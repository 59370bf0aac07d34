#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "platform/icmp_socket.h"

namespace quorvel::test {

// Plays the system for a KindChoice: each socket trial takes the next errno of the script (0: the
// socket opens) and is recorded.
struct ScriptedSocketTrial {
    std::deque<int> answers;
    std::vector<icmp::SocketKind> asked;

    icmp::SocketTrial Trial() {
        return [this](icmp::SocketKind kind) {
            asked.push_back(kind);
            if (answers.empty()) {
                ADD_FAILURE() << "the system was asked more often than the script says";
                return EIO;
            }
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        };
    }
};

}  // namespace quorvel::test
