// The build script's checks of its command line and layout document. They run before Blender's
// modules are imported, so plain python3 exercises them in milliseconds instead of a Blender start.
#include "tests/missing_part.h"
#include "blender_test_support.h"

#include <QProcess>
#include <QStandardPaths>

namespace arena::test {
namespace {

// exitCode stays -1 when python3 crashed or was killed; errors holds standard error only, since
// standard output is never read.
struct ScriptRun {
    int exitCode = -1;
    QString errors;
};

ScriptRun runScript(const QStringList& scriptArgs) {
    QProcess process;
    // The arguments under test always follow the script path and a "--", so each case varies only
    // what comes after that separator.
    process.start(QStringLiteral("python3"),
                  QStringList{QStringLiteral(ARENA_SOURCE_DIR "/resources/build_arena.py"), "--"} +
                      scriptArgs);
    // Closing standard input gives the script end-of-file at once, so a read from it cannot block
    // the run.
    process.closeWriteChannel();
    // After 30 seconds the script is killed; its crash exit then leaves exitCode at -1 and fails
    // the exit-code check.
    if (!process.waitForFinished(30000))
        process.kill();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError())};
}

// A small valid document with one asset of one part and one prop; each case spoils one member.
nlohmann::json validLayout() {
    // Each case calls this again for a fresh copy, so one case's change never leaks into another.
    return nlohmann::json::parse(R"({
        "schema_version": 2, "seed": 1,
        "parameters": {"width": 40, "depth": 25, "density": 0.5, "wear": 0.3},
        "assets": [{"type": "cover", "size": [1, 1, 1],
                    "parts": [{"shape": "box", "material": "steel", "position": [0, 0, 0.5], "size": [1, 1, 1]}]}],
        "props": [{"id": 0, "type": "cover", "position": [5, 5, 0], "rotation": 90, "finish_seed": 3}]
    })");
}

TEST(BuildScriptChecks, RefusesBadLayoutsWithTheReadersMessages) {
    ARENA_NEEDS(!QStandardPaths::findExecutable("python3").isEmpty(), "python3 is not installed");
    // The sandbox roots everything in a temporary folder whose name holds a space, so every layout
    // path below passes a space through to the script.
    Sandbox box;
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"not JSON", "{\"schema_version\": 2,", "Choose an Orvex schema 2 layout JSON."},
        {"top level array", "[]", "Choose an Orvex schema 2 layout JSON."},
        {"schema 3",
         [] {
             auto j = validLayout();
             j["schema_version"] = 3;
             return j.dump();
         }(),
         "Choose an Orvex schema 2 layout JSON."},
        {"NaN token", R"({"schema_version": 2, "props": [], "assets": [], "parameters": {"width": NaN}})",
         "Choose an Orvex schema 2 layout JSON."},
        {"props not array",
         [] {
             auto j = validLayout();
             j["props"] = "x";
             return j.dump();
         }(),
         "Choose an Orvex schema 2 layout JSON."},
        {"width 80.5",
         [] {
             // 80.5 is a well-formed number, so this case gets past the document checks and is
             // refused by the parameter check.
             auto j = validLayout();
             j["parameters"]["width"] = 80.5;
             return j.dump();
         }(),
         "Invalid arena dimensions or parameters."},
        {"parameters missing",
         [] {
             auto j = validLayout();
             // A missing parameters object counts as bad parameters, not as a document of the
             // wrong kind.
             j.erase("parameters");
             return j.dump();
         }(),
         "Invalid arena dimensions or parameters."},
        {"parts missing",
         [] {
             auto j = validLayout();
             j["assets"][0].erase("parts");
             return j.dump();
         }(),
         "Invalid asset kit."},
        {"part size of two",
         [] {
             auto j = validLayout();
             j["assets"][0]["parts"][0]["size"] = {1, 2};
             return j.dump();
         }(),
         "Invalid asset dimensions."},
        {"prop position of two",
         [] {
             auto j = validLayout();
             j["props"][0]["position"] = {1, 2};
             return j.dump();
         }(),
         "Invalid prop position."},
        {"prop not an object",
         [] {
             auto j = validLayout();
             j["props"][0] = 5;
             return j.dump();
         }(),
         "Invalid layout file."},
        {"overflowing coordinate",
         [] {
             auto j = validLayout();
             // The coordinate is set to the string "1e400", so the dumped document carries it
             // quoted; the script must refuse it with the plain layout message.
             j["assets"][0]["parts"][0]["position"][0] = "1e400";
             return j.dump();
         }(),
         "Invalid layout file."},
        {"too many instanced parts",
         [] {
             auto j = validLayout();
             // 500 parts in the asset, used by 41 props (the original plus 40 copies), is 20500
             // instanced parts; the expected text is a prefix, since contains() checks it.
             j["assets"][0]["parts"] = nlohmann::json::array();
             for (int i = 0; i < 500; ++i)
                 j["assets"][0]["parts"].push_back(validLayout()["assets"][0]["parts"][0]);
             for (int i = 1; i < 41; ++i)
                 j["props"].push_back(j["props"][0]);
             return j.dump();
         }(),
         "The layout is too large to export"},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'),
         "Choose an Orvex schema 2 layout JSON."},
    };
    for (const auto& c : cases) {
        // The case name becomes the file name, spaces included, such as "layouts/not JSON.json".
        const QString file = box.path(QStringLiteral("layouts/%1.json").arg(c.name));
        ASSERT_TRUE(writeText(file, QByteArray::fromStdString(c.text)));
        const ScriptRun run = runScript({"--layout", file, "--output", box.path("out")});
        // An uncaught Python exception also exits with 1, so the Traceback check below is what
        // tells a handled refusal from a crash.
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_TRUE(run.errors.contains(QStringLiteral("build_arena: error: %1").arg(c.message)))
            << c.name << ": " << run.errors.toStdString();
        EXPECT_FALSE(run.errors.contains("Traceback")) << c.name << ": " << run.errors.toStdString();
    }
}

TEST(BuildScriptChecks, RefusesABadCommandLine) {
    ARENA_NEEDS(!QStandardPaths::findExecutable("python3").isEmpty(), "python3 is not installed");
    Sandbox box;
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {{}, "--layout is required."},
        {{"--layout", box.path("a.json")}, "--output is required."},
        {{"--layout"}, "--layout needs a value."},
        {{"--frobnicate", "1"}, "Unknown argument '--frobnicate'."},
        {{"--layout", box.path("missing file.json"), "--output", box.path("out")},
         "Choose an Orvex schema 2 layout JSON. The layout file cannot be read"},
    };
    // The message labels a failure because the first case has no arguments to print.
    for (const auto& c : cases) {
        const ScriptRun run = runScript(c.args);
        EXPECT_EQ(run.exitCode, 1) << c.message;
        EXPECT_TRUE(run.errors.contains(QStringLiteral("build_arena: error: %1").arg(c.message)))
            << run.errors.toStdString();
    }
}

} // namespace
} // namespace arena::test
