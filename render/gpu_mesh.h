#pragma once

// A vertex array with its vertex and index buffers, holding MeshData on the GPU.

#include "render/gl_program.h"
#include "render/mesh_data.h"

namespace arena::render {

class GpuMesh {
public:
    explicit GpuMesh(GL* gl)
        : gl_(gl) {}
    ~GpuMesh();
    GpuMesh(const GpuMesh&) = delete;
    GpuMesh& operator=(const GpuMesh&) = delete;

    void upload(const MeshData& mesh);
    void bind() const;
    // Draws `count` indices from `first` as triangles.
    void draw(std::uint32_t first, std::uint32_t count) const;
    // The same, telling the driver which vertices the indices use (software GL transforms
    // the whole buffer otherwise).
    void drawRange(std::uint32_t first, std::uint32_t count, std::uint32_t firstVertex,
                   std::uint32_t lastVertex) const;
    std::size_t bytes() const { return bytes_; }

private:
    GL* gl_;
    GLuint vao_ = 0, vbo_ = 0, ibo_ = 0;
    std::size_t bytes_ = 0;
};

} // namespace arena::render
