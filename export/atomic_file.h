#pragma once

#include <QFile>
#include <filesystem>
#include <string>

namespace arena {

// A file replaced in one step: written under a hidden temporary name in the target's folder and
// renamed over the target on commit, so a reader sees the old file or the new one, never part
// of either. Unlike QSaveFile it does not sync to disk: for an export of many files that wait
// took longer than all the rest, and exports can be written again from the layout any time.
// The temporary file is removed unless committed.
class AtomicFile {
public:
    explicit AtomicFile(std::filesystem::path target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file (mode 0666 less the umask, like any new file). False when it
    // cannot be made, with error() saying why.
    bool open();
    // Where to write; buffered.
    QFile& device() { return file_; }
    bool write(const char* data, std::size_t size);
    // Flushes, closes and renames into place. False on any failure, the target untouched.
    bool commit();

    // "Could not write <target>: <reason>".
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& why);

    std::filesystem::path target_, temporary_;
    QFile file_;
    std::string error_;
    bool committed_ = false;
};

} // namespace arena
