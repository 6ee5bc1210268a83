/*
 * Streams triangle records into scene.bin through a fixed pool of 256 KiB blocks. corner() and
 * keep() fill the current block; handOver() queues it and takes an empty one; the writer thread
 * writes queued blocks and returns each to the spare list. The first write failure is stored in
 * error_ and thrown by the next handOver() or by finish(). finish() flushes, joins and commits;
 * the destructor only joins.
 */
#include "export/vertex_file.h"

#include "export/runtime_export.h"

namespace arena {

VertexFile::VertexFile(const std::filesystem::path& path)
    : file_(path)
    , current_(std::make_unique<std::byte[]>(blockBytes)) {
    if (!file_.open())
        throw RuntimeExportError(file_.error());
    // Started only after the open check: a joinable thread destroyed by a throwing constructor
    // would call std::terminate.
    writer_ = std::thread([this] { writeQueued(); });
}

VertexFile::~VertexFile() {
    stopWriter();
}

void VertexFile::stopWriter() {
    // finish() already joined, so the destructor after it does nothing.
    if (!writer_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

void VertexFile::handOver(bool another) {
    std::unique_lock lock(mutex_);
    // A failed write ends the export at once rather than after every vertex is worked out.
    if (!error_.empty())
        throw RuntimeExportError(error_);
    if (used_)
        queued_.push_back({std::move(current_), used_});
    used_ = 0;
    changed_.notify_all();
    // current_ is still set only when used_ was 0 and nothing was queued, so the same block is
    // reused.
    if (!another || current_)
        return;
    // blocks_ counts every block ever allocated, capping memory at 8 × 256 KiB = 2 MiB; the
    // allocation runs outside the lock.
    if (spare_.empty() && blocks_ < maxBlocks) {
        ++blocks_;
        lock.unlock();
        current_ = std::make_unique<std::byte[]>(blockBytes);
        return;
    }
    changed_.wait(lock, [this] { return !spare_.empty() || !error_.empty(); });
    if (!error_.empty())
        throw RuntimeExportError(error_);
    current_ = std::move(spare_.back());
    spare_.pop_back();
}

void VertexFile::writeQueued() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queued_.empty() || closing_; });
        if (queued_.empty())
            return;
        Block block = std::move(queued_.front());
        queued_.pop_front();
        // After a failure, blocks are recycled unwritten so a handOver() waiting for a spare still
        // wakes.
        const bool skip = !error_.empty();
        lock.unlock();
        const bool written = skip || file_.write(reinterpret_cast<const char*>(block.data.get()), block.used);
        lock.lock();
        if (!written && error_.empty())
            error_ = file_.error();
        spare_.push_back(std::move(block.data));
        changed_.notify_all();
    }
}

void VertexFile::finish() {
    handOver(false);
    stopWriter();
    // Reading error_ without the lock is fine once the writer has been joined.
    if (!error_.empty())
        throw RuntimeExportError(error_);
    if (!file_.commit())
        throw RuntimeExportError(file_.error());
}

} // namespace arena
