/*
 * Runs the generator at TEXTURE_GEN into a per-process temporary folder, then compares each image
 * it writes with the committed file of the same name under resources/materials.
 */
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(TextureGen, RegeneratesTheCommittedMaps) {
    const fs::path out = fs::temp_directory_path() / ("texture-gen-" + std::to_string(::getpid()));
    fs::create_directories(out);
    ASSERT_EQ(std::system((std::string(TEXTURE_GEN) + " '" + out.string() + "'").c_str()), 0);
    const fs::path committed = fs::path(ARENA_SOURCE_DIR) / "resources" / "materials";
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
        SCOPED_TRACE(entry.path().filename().string());
        QImage made(QString::fromStdString(entry.path().string()));
        QImage kept(QString::fromStdString((committed / entry.path().filename()).string()));
        ASSERT_FALSE(kept.isNull()) << "not committed";
        // Both sides are converted to RGB32 first, so the comparison sees the same pixel format on
        // each side.
        EXPECT_EQ(made.convertToFormat(QImage::Format_RGB32), kept.convertToFormat(QImage::Format_RGB32));
        ++compared;
    }
    EXPECT_EQ(compared, 22);
    fs::remove_all(out);
    // Run with no folder argument, the generator must exit nonzero.
    EXPECT_NE(std::system((std::string(TEXTURE_GEN) + " > /dev/null 2>&1").c_str()), 0) << "usage error";
}

} // namespace
