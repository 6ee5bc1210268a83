/*
 * Implements the write-then-rename file. open() claims a fresh hidden temporary beside the target,
 * write() and device() fill it, and commit() flushes, closes and renames it over the target.
 * fail() records only the first error, so error() names the earliest failing step. The destructor
 * deletes the temporary whenever commit did not finish.
 */
#include "export/atomic_file.h"

#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace arena {

AtomicFile::AtomicFile(std::filesystem::path target)
    : target_(std::move(target)) {}

AtomicFile::~AtomicFile() {
    if (committed_ || temporary_.empty())
        return;
    file_.close();
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
}

bool AtomicFile::fail(const std::string& why) {
    if (error_.empty())
        error_ = "Could not write " + target_.string() + ": " + why;
    return false;
}

bool AtomicFile::open() {
    // O_EXCL with a random name: never another file's temporary, never a file planted there.
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[24];
        // Example: a target "scene.json" tries ".scene.json.<8 hex digits>.tmp"; a name that
        // already exists gives EEXIST and another random suffix, up to 16 tries.
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", QRandomGenerator::global()->generate());
        std::string name = target_.filename().string();
        name.insert(0, 1, '.');
        name.append(suffix);
        const auto candidate = target_.parent_path() / name;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(std::strerror(errno));
        }
        temporary_ = candidate;
        // temporary_ is set before wrapping the descriptor, so if wrapping fails the destructor
        // still removes the created file.
        if (!file_.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
            return fail(file_.errorString().toStdString());
        return true;
    }
    return fail("no free temporary name");
}

bool AtomicFile::write(const char* data, std::size_t size) {
    if (file_.write(data, qint64(size)) != qint64(size))
        return fail(file_.errorString().toStdString());
    return true;
}

bool AtomicFile::commit() {
    if (!file_.isOpen())
        return fail("the file was never opened");
    if (!file_.flush() || file_.error() != QFileDevice::NoError)
        return fail(file_.errorString().toStdString());
    file_.close();
    // close() writes out any data still buffered and can fail doing so, so its error is checked
    // before the rename.
    if (file_.error() != QFileDevice::NoError)
        return fail(file_.errorString().toStdString());
    std::error_code error;
    std::filesystem::rename(temporary_, target_, error);
    if (error)
        return fail(error.message());
    committed_ = true;
    return true;
}

} // namespace arena
