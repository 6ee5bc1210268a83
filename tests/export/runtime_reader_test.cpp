// The independent reader must reject what a game engine would trip over, or its approval of the
// exports means nothing.

#include "export_fixture.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

namespace arena {
namespace {

using test::ExportTest;

// Reads the whole file, lets change edit the bytes, and writes them back in place. The input
// stream closes in its own scope before the file is truncated.
void rewrite(const std::filesystem::path& path, const std::function<void(std::string&)>& change) {
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    change(text);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// field 0 to 2 is position, 3 to 5 normal and 6 to 7 uv. The float's bytes are copied in host
// order.
void putFloat(std::string& bin, std::size_t vertex, int field, float value) {
    std::memcpy(bin.data() + 32 * vertex + 4 * field, &value, 4);
}

// Dumps compactly again, so the only problem left in scene.json is the one change makes.
void editJson(std::string& text, const std::function<void(nlohmann::json&)>& change) {
    auto j = nlohmann::json::parse(text);
    change(j);
    text = j.dump();
}

TEST_F(ExportTest, TheReaderRejectsBrokenFiles) {
    auto image = std::make_shared<QImage>(2, 2, QImage::Format_RGB32);
    image->fill(Qt::red);
    auto textured = Material::create();
    textured->diffuse.setImage(image);
    // The cases below edit batches[1] and vertex 4, so this export must give at least two batches
    // and five vertices.
    auto g = Geometry::create({GeometrySource::fromVec3(Semantic::Vertex, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
                               GeometrySource::fromVec3(Semantic::Normal, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}})},
                              {GeometryElement::unindexed(PrimitiveType::Triangles, 1),
                               GeometryElement::unindexed(PrimitiveType::Triangles, 1)});
    g->setMaterial(textured);
    add(g);

    struct Case {
        const char* fault;
        std::filesystem::path file;
        std::function<void(std::string&)> change;
    };
    // Each case names text that one reported problem must contain, the file to damage and the
    // damage. For example, vertex 2's normal (0, 0, 1) becomes (0, 0, 2), which has length 2.
    const std::vector<Case> cases = {
        {"scene.bin holds", "scene.bin", [](std::string& t) { t.resize(t.size() - 32); }},
        {"non-finite", "scene.bin", [](std::string& t) { putFloat(t, 4, 1, std::nanf("")); }},
        {"normal of length", "scene.bin", [](std::string& t) { putFloat(t, 2, 5, 2.0f); }},
        {"not one compact line", "scene.json", [](std::string& t) { t += '\n'; }},
        {"starts at", "scene.json",
         [](std::string& t) { editJson(t, [](auto& j) { j["batches"][1]["first"] = 4; }); }},
        {"whole number of triangles", "scene.json",
         [](std::string& t) { editJson(t, [](auto& j) { j["batches"][1]["count"] = 2; }); }},
        {"stride", "scene.json", [](std::string& t) { editJson(t, [](auto& j) { j["stride"] = 16; }); }},
        {"exactly batches", "scene.json",
         [](std::string& t) { editJson(t, [](auto& j) { j["extra"] = 1; }); }},
        {"should be textures/0.png", "scene.json",
         [](std::string& t) { editJson(t, [](auto& j) { j["batches"][0]["texture"] = "textures/1.png"; }); }},
        {"not a readable PNG", "textures/0.png", [](std::string& t) { t = "GIF89a"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Each case exports afresh and removes the folder afterwards, so no damage carries into
        // the next case.
        exported();
        rewrite(folder / c.file, c.change);
        const auto problems = test::readRuntimeScene(folder).problems;
        EXPECT_THAT(problems, ::testing::Contains(::testing::HasSubstr(c.fault)));
        std::filesystem::remove_all(folder);
    }
}

} // namespace
} // namespace arena
