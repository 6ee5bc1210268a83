#pragma once

#include <QStringList>

namespace arena {

class ArenaApp;

// The job a command line asks for and its folder.
struct BatchJob {
    enum Kind { None, ExportRuntime, VisualCheck } kind = None;
    QString folder;
};
BatchJob batchJob(const QStringList& arguments);

// The command line's batch jobs, run once start-up is complete: "--export-runtime DIR" writes the
// runtime scene of the current layout, else "--visual-check DIR" its three reference images. Only
// the first occurrence of each switch counts and the value is taken as it stands; a switch
// without a value is ignored. Returns −1 when no job ran (the editor stays open), else the exit
// status: 0 when every file was written, 1 otherwise (the reason on stderr).
int runBatchMode(ArenaApp& app, const QStringList& arguments);

} // namespace arena
