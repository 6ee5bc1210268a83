// Runs the room server's end-to-end scenarios: the real server binary on loopback, driven by the
// independent Python client in e2e_room.py.

#include "tests/missing_part.h"
#include "generator/layout.h"
#include "generator/layout_document.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

// An empty official-size hall, so shots and walks do not depend on where the generator puts cover.
std::filesystem::path emptyHall() {
    static const std::filesystem::path path = [] {
        const auto folder = std::filesystem::path(ARENA_BINARY_DIR) / "tests" / "server";
        std::filesystem::create_directories(folder);
        const auto file = folder / "empty_hall.json";
        std::ofstream(file) << arena::writeLayoutDocument(arena::Params{}, arena::kit(), {});
        return file;
    }();
    return path;
}

void runScenario(const std::string& name) {
    const std::string command = std::string("PYTHONDONTWRITEBYTECODE=1 '") + ARENA_PYTHON3 + "' '" +
                                ARENA_SOURCE_DIR + "/tests/server/e2e_room.py' --server '" +
                                ARENA_ROOM_SERVER + "' --scenario " + name + " --layout '" +
                                emptyHall().string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), int(buffer.size()), pipe))
        output += buffer.data();
    const int status = pclose(pipe);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ARENA_NEEDS(code != 77, output);
    EXPECT_EQ(code, 0) << output;
}

} // namespace

TEST(RoomServerEndToEnd, CreateJoinMoveShootTag) {
    runScenario("match");
}
TEST(RoomServerEndToEnd, RoundEndsAndRestarts) {
    runScenario("round_end");
}
TEST(RoomServerEndToEnd, JoinErrors) {
    runScenario("join_errors");
}
TEST(RoomServerEndToEnd, HostileClientsLeaveOtherRoomsServed) {
    runScenario("hostile");
}
TEST(RoomServerEndToEnd, SecureWebSocket) {
    runScenario("wss");
}
