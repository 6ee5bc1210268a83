#include "editor/batch_modes.h"

#include <gtest/gtest.h>

namespace arena {
namespace {

TEST(BatchJob, FirstSwitchWithAValueWins) {
    struct Case {
        QStringList arguments;
        BatchJob::Kind kind;
        const char* folder;
    };
    const QString exe = QStringLiteral("orvex-ruvir");
    const Case cases[] = {
        {{exe}, BatchJob::None, ""},
        {{exe, "--export-runtime", "out"}, BatchJob::ExportRuntime, "out"},
        {{exe, "--visual-check", "shots"}, BatchJob::VisualCheck, "shots"},
        // Both present: only the export runs.
        {{exe, "--visual-check", "shots", "--export-runtime", "out"}, BatchJob::ExportRuntime, "out"},
        // A switch without a value is ignored; the other one still runs.
        {{exe, "--export-runtime"}, BatchJob::None, ""},
        {{exe, "--visual-check", "shots", "--export-runtime"}, BatchJob::VisualCheck, "shots"},
        // The value is taken as it stands, even when it looks like a switch.
        {{exe, "--export-runtime", "--visual-check", "shots"}, BatchJob::ExportRuntime, "--visual-check"},
        {{exe, "--visual-check", ""}, BatchJob::VisualCheck, ""},
        // Only the first occurrence counts.
        {{exe, "--visual-check", "a", "--visual-check", "b"}, BatchJob::VisualCheck, "a"},
        {{exe, "--export-runtime=out"}, BatchJob::None, ""},
    };
    for (const Case& c : cases) {
        const BatchJob job = batchJob(c.arguments);
        EXPECT_EQ(job.kind, c.kind) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(job.folder.toStdString(), c.folder) << c.arguments.join(' ').toStdString();
    }
}

} // namespace
} // namespace arena
