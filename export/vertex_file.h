#pragma once

#include "export/atomic_file.h"

#include <array>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace arena {

// scene.bin as the export produces it, replaced atomically on finish(). Records gather in large
// blocks that a writer thread hands to the kernel while the next block fills, so working out
// vertices and copying them into the page cache overlap. At most a few blocks exist at once:
// the vertices are streamed, never held. Failures throw RuntimeExportError.
class VertexFile {
public:
    using Record = std::array<float, 8>;

    explicit VertexFile(const std::filesystem::path& path);
    ~VertexFile(); // an unfinished file is dropped, the target untouched
    VertexFile(const VertexFile&) = delete;
    VertexFile& operator=(const VertexFile&) = delete;

    // Corner c's 32 bytes of the next triangle, to be filled with native floats and kept by
    // keep(); a triangle not kept is overwritten by the next. Filling in place spares a copy
    // per corner.
    std::byte* corner(int c) {
        if (c == 0 && blockBytes - used_ < triangleBytes)
            handOver(true);
        return current_.get() + used_ + sizeof(Record) * std::size_t(c);
    }
    void keep() {
        if constexpr (std::endian::native != std::endian::little) {
            std::byte* p = current_.get() + used_;
            for (std::size_t i = 0; i < triangleBytes; i += 4) {
                std::swap(p[i], p[i + 3]);
                std::swap(p[i + 1], p[i + 2]);
            }
        }
        used_ += triangleBytes;
    }

    // Writes what is left, waits for the writer and renames the file into place.
    void finish();

private:
    static constexpr std::size_t blockBytes = std::size_t(1) << 18;
    static constexpr int maxBlocks = 8;
    static constexpr std::size_t triangleBytes = 3 * sizeof(Record);

    struct Block {
        std::unique_ptr<std::byte[]> data;
        std::size_t used;
    };

    // Queues the current block; with `another`, takes an empty one to go on with.
    void handOver(bool another);
    void writeQueued();
    void stopWriter();

    AtomicFile file_;
    std::unique_ptr<std::byte[]> current_;
    std::size_t used_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> queued_;
    std::vector<std::unique_ptr<std::byte[]>> spare_;
    int blocks_ = 1;
    bool closing_ = false;
    std::string error_; // the first write failure; later blocks are dropped
    std::thread writer_;
};

} // namespace arena
