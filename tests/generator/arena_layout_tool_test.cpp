/*
 * Runs the arena-layout command-line tool through the shell as a child process and checks its exit
 * status, standard output and standard error. The run helper redirects both streams into files in
 * the per-test temporary folder and reads them back once the command ends, so each check sees only
 * the latest run. Covered are generating the default and a parameterised document, rejecting bad
 * arguments with status 2, and checking layout files, where a failed file gives status 1 and every
 * file still gets its own line.
 */
#include "generator/layout.h"
#include "tests/generator/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

class ArenaLayoutTool : public TempFolderTest {
protected:
    // Reads the whole file in binary mode so the tool's bytes are compared unchanged.
    static std::string slurp(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Arguments are passed through the shell, so tests quote them themselves where needed.
    ToolRun run(const std::string& arguments) {
        // The tool path and both redirect targets are single-quoted so paths with spaces survive
        // the shell, while the arguments are appended as given.
        const std::string command = std::string("'") + ARENA_LAYOUT_TOOL + "' " + arguments + " >'" +
                                    (folder / "out").string() + "' 2>'" + (folder / "err").string() + "'";
        ToolRun result;
        const int status = std::system(command.c_str());
        // Anything but a normal exit, such as death by a signal, is recorded as -1 rather than as
        // an exit code.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = slurp(folder / "out");
        result.err = slurp(folder / "err");
        return result;
    }
};

TEST_F(ArenaLayoutTool, WritesTheGeneratorsDocument) {
    // With no arguments the tool must print exactly what build writes for default parameters, and
    // nothing on standard error.
    ToolRun r = run("");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, arena::build(arena::Params{}));
    EXPECT_EQ(r.err, "");

    // The quoted seed keeps its spaces through the shell, and the tool must trim them to get 7;
    // the other values map in order onto the Params fields.
    r = run("--seed ' 7 ' --width 52.5 --depth 60 --density 1 --wear 0");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, arena::build(arena::Params{7, 52.5, 60, 1, 0}));
}

TEST_F(ArenaLayoutTool, RefusesBadArguments) {
    const std::string seedMessage = "Seed must be an integer from 0 to 4294967295.\n";
    // A value just past the 32-bit range, a sign, exponent notation and an empty word all get the
    // same seed message and no output.
    for (const char* seed : {"4294967296", "-1", "1e3", "''"}) {
        const ToolRun r = run(std::string("--seed ") + seed);
        EXPECT_EQ(r.status, 2) << seed;
        EXPECT_EQ(r.err, seedMessage) << seed;
        EXPECT_EQ(r.out, "") << seed;
    }

    // The trailing x makes the width unparsable, so only the option name is required in the
    // message; 29 parses but lies below the 30 m minimum and gets the range message.
    ToolRun r = run("--width 40x");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--width"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");

    r = run("--width 29");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Width must be 30–80 m, depth 20–60 m; density and wear must be 0–1.\n");

    // An unknown option, an option without its value and --check without files all give the usage
    // text.
    for (const char* arguments : {"--colour red", "--depth", "--check"}) {
        r = run(arguments);
        EXPECT_EQ(r.status, 2) << arguments;
        EXPECT_NE(r.err.find("Usage: arena-layout"), std::string::npos) << arguments;
    }

    // Help succeeds and goes to standard output.
    r = run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--check FILE..."), std::string::npos);
}

TEST_F(ArenaLayoutTool, ChecksFiles) {
    const fs::path good = folder / "good.json";
    std::ofstream(good, std::ios::binary) << arena::build(arena::Params{});
    const fs::path bad = folder / "bad.json";
    // The prop is an empty object, so the file parses but fails on the prop position.
    std::ofstream(bad, std::ios::binary) << "{\"schema_version\":2,\"props\":[{}],\"assets\":[],"
                                            "\"parameters\":{\"width\":40,\"depth\":25}}";

    ToolRun r = run("--check '" + good.string() + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, good.string() + ": OK\n");

    // Files are reported in argument order, one line each, and a missing file gets the generic
    // schema message; one failure makes the status 1 although the first file passed.
    r = run("--check '" + good.string() + "' '" + bad.string() + "' '" + (folder / "none").string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, good.string() + ": OK\n" + bad.string() + ": Invalid prop position.\n" +
                         (folder / "none").string() + ": Choose an Orvex schema 2 layout JSON.\n");
}

} // namespace
