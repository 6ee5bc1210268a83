// The export end to end with the real Blender: the job runs build_arena.py on the default layout,
// and the files it leaves are checked for content and with the Khronos glTF validator.
#include "tests/missing_part.h"
#include "blender_test_support.h"
#include "generator/layout.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

namespace arena::test {
namespace {

// The five kit asset types. Each is expected as kit/<type>.glb and looked up in the layout's asset
// list by three of the tests.
const char* const kKitTypes[] = {"wall", "corner", "cover", "barrier", "drums"};

// The JSON chunk of a binary glTF file, or null when the file is no GLB.
nlohmann::json glbJson(const QString& path) {
    // The whole file is read. word copies four bytes at an offset into a uint32 in host byte
    // order.
    const std::string data = readText(path);
    auto word = [&](std::size_t at) {
        std::uint32_t value = 0;
        std::memcpy(&value, data.data() + at, 4);
        return value;
    };
    // Checks in turn: room for the 12-byte file header plus an 8-byte chunk header, the file
    // magic, version 2, a declared total length equal to the file size, a first chunk of JSON
    // type, and a chunk length that fits.
    if (data.size() < 20 || word(0) != 0x46546C67u || word(4) != 2 || word(8) != data.size() ||
        word(16) != 0x4E4F534Au || std::size_t(word(12)) + 20 > data.size())
        return nullptr;
    // Parsing with exceptions off turns malformed JSON into a discarded value, which fails the
    // is_object assertions in the tests.
    return nlohmann::json::parse(data.substr(20, word(12)), nullptr, false);
}

// Maps each asset type in the layout to its number of parts. If a type appears twice, the later
// asset wins.
std::map<std::string, std::size_t> partsByType(const nlohmann::json& layout) {
    std::map<std::string, std::size_t> parts;
    for (const auto& asset : layout["assets"])
        parts[asset["type"].get<std::string>()] = asset["parts"].size();
    return parts;
}

// glTF may omit translation and rotation when they hold defaults. The fallback supplies the
// default component: 0 for translation, and 0 or 1 for the quaternion's y and w.
double component(const nlohmann::json& node, const char* key, std::size_t i, double fallback) {
    return node.contains(key) ? node[key][i].get<double>() : fallback;
}

// Searches the PATH of the test's original environment rather than the current one, which tests
// may change. Returns empty when nothing is found.
QString findOriginal(const QString& program) {
    return QStandardPaths::findExecutable(program, originalEnvironment().value("PATH").split(':'));
}

// Runs a program in the test's original environment (npm needs the user's proxy settings).
int runOriginal(const QString& program, const QStringList& args, const QString& dir, QString* output,
                int timeoutMs) {
    // Returns -1 in three cases: the program does not start within 10 seconds, it outlives
    // timeoutMs (it is then killed and reaped), or it crashes. Otherwise it returns the exit code.
    // stdout and stderr are merged into output.
    QProcess process;
    process.setProcessEnvironment(originalEnvironment());
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        *output = process.errorString();
        return -1;
    }
    // Closing stdin gives the child end-of-file instead of leaving it waiting for input.
    process.closeWriteChannel();
    const bool ended = process.waitForFinished(timeoutMs);
    *output = QString::fromLocal8Bit(process.readAll());
    if (!ended) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The validator installed by npm into the build folder once; empty with the reason when npm
// cannot install it.
QString validatorScript(QString* why) {
    // The three files are removed and then copied each run, since QFile::copy does not overwrite.
    // Edits in the source folder therefore reach the build folder.
    const QString source = QStringLiteral(ARENA_SOURCE_DIR "/tests/blender/gltf_check");
    const QString dir = QStringLiteral(ARENA_BINARY_DIR "/tests/blender/gltf_check");
    QDir().mkpath(dir);
    for (const char* name : {"package.json", "package-lock.json", "validate.js"}) {
        QFile::remove(dir + "/" + name);
        QFile::copy(source + "/" + name, dir + "/" + name);
    }
    // npm runs only when node_modules lacks the validator package, so later runs reuse the first
    // install.
    if (QFileInfo::exists(dir + "/node_modules/gltf-validator/package.json"))
        return dir + "/validate.js";
    const QString npm = findOriginal("npm");
    if (npm.isEmpty()) {
        *why = "npm is not installed (scripts/setup installs nodejs)";
        return {};
    }
    QString output;
    // npm ci installs from the copied lock file; the install may take up to five minutes.
    if (runOriginal(npm, {"ci", "--no-audit", "--no-fund", "--loglevel=error"}, dir, &output, 300000) != 0) {
        *why = "npm ci failed: " + output;
        return {};
    }
    return dir + "/validate.js";
}

// The real export runs once per suite and every test inspects the same output. When Blender is not
// found, box stays null, and SetUp gates each test on box through ARENA_NEEDS.
class BlenderExport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ensureApp();
        // ARENA_BLENDER, defaulting to "blender", is looked up on the original PATH. Setup also
        // proceeds when ARENA_BLENDER names an executable file directly.
        const QString blender = findOriginal(originalEnvironment().value("ARENA_BLENDER", "blender"));
        if (blender.isEmpty() && !QFileInfo(originalEnvironment().value("ARENA_BLENDER")).isExecutable())
            return;
        box = std::make_unique<Sandbox>();
        box->makeResources(true);
        // Copies ARENA_BLENDER from the original environment into this process's environment
        // before the job runs.
        if (originalEnvironment().contains("ARENA_BLENDER"))
            qputenv("ARENA_BLENDER", originalEnvironment().value("ARENA_BLENDER").toLocal8Bit());
        layout = std::make_unique<nlohmann::json>(nlohmann::json::parse(build(Params{})));
        // The job gets 240 seconds. Its outcome, including failures, is kept in run for the tests
        // to assert on.
        run = std::make_unique<JobRun>(runJob(*layout, box->historyDir, 240000));
    }

    static void TearDownTestSuite() {
        run.reset();
        box.reset();
    }

    void SetUp() override {
        ARENA_NEEDS(box, "Blender was not found on PATH or in ARENA_BLENDER; scripts/setup installs it");
    }

    // Files the export left under its base path, such as "kit/wall.glb".
    static QString output(const QString& relative) { return run->basePath + "/" + relative; }

    static std::unique_ptr<Sandbox> box;
    static std::unique_ptr<nlohmann::json> layout;
    static std::unique_ptr<JobRun> run;
};

// Definitions of the suite's shared static members, reset in TearDownTestSuite.
std::unique_ptr<Sandbox> BlenderExport::box;
std::unique_ptr<nlohmann::json> BlenderExport::layout;
std::unique_ptr<JobRun> BlenderExport::run;

TEST_F(BlenderExport, WritesBlendGlbAndKitAndReportsSuccess) {
    const std::string log = readText(run->basePath + ".log");
    // finished must have been emitted exactly once, with true. The refusal text and the log are
    // printed to explain any other result.
    ASSERT_EQ(run->finished, QList<bool>{true}) << run->refused.toStdString() << log;
    EXPECT_EQ(run->statuses, (QStringList{kBuildingStatus, kExportedStatus}));
    EXPECT_EQ(run->running, (QList<bool>{true, false}));
    EXPECT_FALSE(run->runningAfter);
    EXPECT_EQ(run->opened, QStringList{run->basePath});
    EXPECT_EQ(QFileInfo(run->basePath).path(), box->exportsDir);

    QStringList files{"arena.blend", "arena.glb"};
    for (const char* type : kKitTypes)
        files << QStringLiteral("kit/%1.glb").arg(type);
    // Each of the seven files, the .blend, the arena GLB and the five kits, must exceed 1000
    // bytes, which rules out empty or stub files.
    for (const QString& file : files)
        EXPECT_GT(QFileInfo(output(file)).size(), 1000) << file.toStdString();
    // The .blend starts with Blender's header or, compressed, with zstd's magic number.
    const std::string blend = readText(output("arena.blend")).substr(0, 7);
    EXPECT_TRUE(blend == "BLENDER" || blend.substr(0, 4) == "\x28\xB5\x2F\xFD") << blend;
    // The script's own log line must report the same 26 props that the next test finds in
    // arena.glb.
    EXPECT_NE(log.find("build_arena: placed 26 props"), std::string::npos) << log;
    EXPECT_NE(log.find("build_arena: done"), std::string::npos) << log;
}

TEST_F(BlenderExport, ArenaGlbPlacesEveryPropAsAnInstanceOfItsAsset) {
    ASSERT_EQ(run->finished, QList<bool>{true});
    const nlohmann::json gltf = glbJson(output("arena.glb"));
    ASSERT_TRUE(gltf.is_object());
    const auto& nodes = gltf["nodes"];
    const nlohmann::json* props = nullptr;
    // If several nodes are named Props, the last one is taken.
    for (const auto& node : nodes)
        if (node.value("name", "") == "Props")
            props = &node;
    ASSERT_NE(props, nullptr);
    const auto& children = (*props)["children"];
    const auto& placed = (*layout)["props"];
    // Children are matched to layout props by index, so both lists must hold 26 entries in the
    // same order.
    ASSERT_EQ(children.size(), 26u);
    ASSERT_EQ(placed.size(), 26u);

    const auto parts = partsByType(*layout);
    std::map<std::string, nlohmann::json> meshesOfType;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const auto& node = nodes[children[i].get<std::size_t>()];
        const auto& prop = placed[i];
        const std::string type = prop["type"];
        // The index is zero-padded to two digits: prop 7 of type wall must be named "Prop 07
        // wall".
        EXPECT_EQ(node["name"],
                  QStringLiteral("Prop %1 %2").arg(i, 2, 10, QChar('0')).arg(type.c_str()).toStdString());
        // glTF is y-up: the document's (x, y, z) lies at (x, z, -y).
        EXPECT_NEAR(component(node, "translation", 0, 0), prop["position"][0].get<double>(), 1e-4) << i;
        // Every prop stands on the ground, so its glTF height is 0.
        EXPECT_NEAR(component(node, "translation", 1, 0), 0.0, 1e-4) << i;
        EXPECT_NEAR(component(node, "translation", 2, 0), -prop["position"][1].get<double>(), 1e-4) << i;
        // Half of the layout's rotation in radians, since degrees times pi/360 equals half the
        // angle. For 90 degrees this gives pi/4, and the expected quaternion about the up axis is
        // (0, 0.7071, 0, 0.7071).
        const double half = prop["rotation"].get<double>() * M_PI / 360.0;
        // The dot product with (0, sin, 0, cos) uses only the y and w components. Its absolute
        // value must be 1, because q and -q describe the same rotation.
        const double dot = component(node, "rotation", 1, 0) * std::sin(half) +
                           component(node, "rotation", 3, 1) * std::cos(half);
        EXPECT_NEAR(std::abs(dot), 1.0, 1e-4) << "prop " << i << " rotation " << prop["rotation"];
        // Every part of the asset, sharing the meshes of every other prop of that type.
        ASSERT_EQ(node["children"].size(), parts.at(type)) << i;
        nlohmann::json meshes = nlohmann::json::array();
        for (const auto& child : node["children"])
            meshes.push_back(nodes[child.get<std::size_t>()]["mesh"]);
        // The first prop of a type records its mesh indices; every later prop of that type must
        // list the same indices in the same order.
        auto [known, fresh] = meshesOfType.emplace(type, meshes);
        if (!fresh) {
            EXPECT_EQ(known->second, meshes) << "prop " << i << " does not share its asset's meshes";
        }
    }

    // Only material names are collected; each of the five listed must appear at least once.
    std::map<std::string, bool> materials;
    for (const auto& material : gltf["materials"])
        materials[material["name"]] = true;
    for (const char* name : {"steel", "fiberglass_sand", "fiberglass_blue", "yellow", "concrete"})
        EXPECT_TRUE(materials.count(name)) << name;
}

// Each kit file must hold exactly as many mesh-bearing nodes as its asset has parts in the layout.
// Nodes without a mesh, such as empties, are not counted.
TEST_F(BlenderExport, KitGlbsHoldOneModuleEach) {
    ASSERT_EQ(run->finished, QList<bool>{true});
    const auto parts = partsByType(*layout);
    for (const char* type : kKitTypes) {
        const nlohmann::json gltf = glbJson(output(QStringLiteral("kit/%1.glb").arg(type)));
        ASSERT_TRUE(gltf.is_object()) << type;
        std::size_t meshNodes = 0;
        for (const auto& node : gltf["nodes"])
            meshNodes += node.contains("mesh") ? 1 : 0;
        EXPECT_EQ(meshNodes, parts.at(type)) << type;
    }
}

TEST_F(BlenderExport, GlbFilesPassTheKhronosValidator) {
    ASSERT_EQ(run->finished, QList<bool>{true});
    const QString node = findOriginal("node");
    // Without Node.js, or without an installed validator, the test is gated through ARENA_NEEDS
    // with the reason, instead of failing.
    ARENA_NEEDS(!node.isEmpty(), "Node.js is not installed (scripts/setup installs nodejs); GLB files not validated");
    QString why;
    const QString script = validatorScript(&why);
    ARENA_NEEDS(!script.isEmpty(),
                "The glTF validator could not be installed, GLB files not validated: " + why.toStdString());
    QStringList args{script, output("arena.glb")};
    for (const char* type : kKitTypes)
        args << output(QStringLiteral("kit/%1.glb").arg(type));
    QString report;
    EXPECT_EQ(runOriginal(node, args, QFileInfo(script).path(), &report, 120000), 0) << report.toStdString();
    // One " 0 errors," line is expected per file: arena.glb plus five kits gives 6.
    EXPECT_EQ(report.count(" 0 errors,"), 6) << report.toStdString();
}

TEST_F(BlenderExport, ScriptFailureNamesTheLogWhichHoldsBlendersOutput) {
    // Schema version 3 makes the script refuse the layout, so the job launches but fails.
    nlohmann::json bad = *layout;
    bad["schema_version"] = 3;
    const JobRun failed = runJob(bad, box->historyDir, 120000);
    // A failing script is not a refusal: the launch succeeded, so the failure must arrive through
    // failures and name the log file.
    ASSERT_TRUE(failed.refused.isEmpty()) << failed.refused.toStdString();
    const QString logName = QFileInfo(failed.basePath + ".log").fileName();
    EXPECT_EQ(failed.failures, QStringList{"Blender export failed. Log: " + logName});
    EXPECT_EQ(failed.running, (QList<bool>{true, false}));
    EXPECT_TRUE(failed.opened.isEmpty());
    const std::string log = readText(failed.basePath + ".log");
    // The log must start a line with Blender's version banner. This shows the job captured
    // Blender's own output, not just the script's.
    EXPECT_TRUE(QRegularExpression("^Blender \\d+\\.\\d+", QRegularExpression::MultilineOption)
                    .match(QString::fromStdString(log))
                    .hasMatch())
        << log;
    EXPECT_NE(log.find("build_arena: error: Choose an Orvex schema 2 layout JSON."), std::string::npos)
        << log;
    // A failed export leaves no arena.glb behind.
    EXPECT_FALSE(QFileInfo::exists(failed.basePath + "/arena.glb"));
}

} // namespace
} // namespace arena::test
