// Runs in its own process so no image enters the texture cache: the folder of textures is
// absent, then empty, and everything must fall back to plain values.

#include "gui_app.h"
#include "hall/materials.h"
#include "hall/preview_scene.h"
#include "layouts.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace arena {
namespace {

namespace fs = std::filesystem;

TEST(WithoutTextures, ScenesAndMaterialsUsePlainValues) {
    test::ensureGuiApp();
    // The process id in the folder name keeps concurrent runs of the suite from sharing a folder.
    const fs::path base = fs::temp_directory_path() / ("scene-notex-" + std::to_string(::getpid()));
    fs::create_directories(base / "empty" / "materials");
    // Only "empty" is created, with an empty materials folder inside; "absent" never exists, so a
    // missing and an empty resource folder are both tried.
    for (const fs::path& dir : {base / "absent", base / "empty"}) {
        SCOPED_TRACE(dir.string());
        // The variable is set before any material or scene of this pass is built, so each of them
        // reads this folder.
        setenv("ARENA_RESOURCES", dir.c_str(), 1);
        auto steel = OAMaterial("steel", 0x36444B, 0.72, 0.42);
        EXPECT_EQ(steel->diffuse.color(), rgbColor(0x36444B));
        EXPECT_FLOAT_EQ(steel->roughness.number(), 0.42f);
        EXPECT_TRUE(steel->normal.isEmpty());

        auto scene = buildPreviewScene(test::generatedLayout());
        EXPECT_TRUE(scene->lightingEnvironment.isEmpty());
        const auto& slab = *scene->rootNode()->children().front()->geometry();
        // The root's first child is taken as the floor slab; with no textures it must carry a
        // single plain material.
        ASSERT_EQ(slab.materials().size(), 1u) << "a plain floor is not fitted per face";
        EXPECT_EQ(slab.firstMaterial()->name, "concrete");
        EXPECT_EQ(slab.firstMaterial()->diffuse.color(), rgbColor(0x3D4A4B));
        scene->rootNode()->enumerateChildNodes([](Node& n) {
            if (!n.geometry())
                return;
            for (const auto& m : n.geometry()->materials()) {
                // Only materials named decal may still hold an image here; every other material
                // must have a plain diffuse value.
                if (m->name != "decal") {
                    EXPECT_FALSE(m->diffuse.isImage()) << m->name;
                }
            }
        });
    }
    // The variable is cleared before the folder is deleted, so nothing later in the process points
    // at a removed path.
    unsetenv("ARENA_RESOURCES");
    fs::remove_all(base);
}

} // namespace
} // namespace arena
