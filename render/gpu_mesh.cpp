/*
 * Keeps one mesh's vertex array and its vertex and index buffers on the GPU and fills them from
 * MeshData. The first upload creates all three objects and records the attribute layout in the
 * vertex array; later uploads only replace the buffers' contents. The draw calls take offsets into
 * the index buffer and expect bind() to have made this vertex array current.
 */
#include "render/gpu_mesh.h"

#include <cstddef>

namespace arena::render {

// upload creates all three objects together, so a nonzero vao_ means the two buffers exist as
// well.
GpuMesh::~GpuMesh() {
    if (vao_) {
        gl_->glDeleteVertexArrays(1, &vao_);
        gl_->glDeleteBuffers(1, &vbo_);
        gl_->glDeleteBuffers(1, &ibo_);
    }
}

void GpuMesh::upload(const MeshData& mesh) {
    if (!vao_) {
        gl_->glGenVertexArrays(1, &vao_);
        gl_->glGenBuffers(1, &vbo_);
        gl_->glGenBuffers(1, &ibo_);
        gl_->glBindVertexArray(vao_);
        gl_->glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        // The element-array binding is stored in the vertex array, so binding the index buffer
        // while vao_ is bound ties it to this mesh for every later draw.
        gl_->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
        auto stride = GLsizei(sizeof(Vertex));
        gl_->glEnableVertexAttribArray(0);
        gl_->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride,
                                   reinterpret_cast<void*>(offsetof(Vertex, position)));
        gl_->glEnableVertexAttribArray(1);
        gl_->glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride,
                                   reinterpret_cast<void*>(offsetof(Vertex, normal)));
        gl_->glEnableVertexAttribArray(2);
        gl_->glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride,
                                   reinterpret_cast<void*>(offsetof(Vertex, texcoord)));
        gl_->glEnableVertexAttribArray(3);
        // Colour is four bytes, normalized so that the shader reads 0..255 as 0..1.
        gl_->glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                                   reinterpret_cast<void*>(offsetof(Vertex, color)));
    } else {
        // Binding the vertex array brings its index buffer back. The array-buffer binding is not
        // part of vertex-array state, so it is bound as well.
        gl_->glBindVertexArray(vao_);
        gl_->glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    }
    gl_->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(mesh.vertices.size() * sizeof(Vertex)),
                      mesh.vertices.data(), GL_STATIC_DRAW);
    gl_->glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(mesh.indices.size() * sizeof(std::uint32_t)),
                      mesh.indices.data(), GL_STATIC_DRAW);
    // Unbinding keeps later element-buffer binds made elsewhere from replacing this mesh's index
    // buffer.
    gl_->glBindVertexArray(0);
    bytes_ = mesh.vertices.size() * sizeof(Vertex) + mesh.indices.size() * sizeof(std::uint32_t);
}

void GpuMesh::bind() const {
    gl_->glBindVertexArray(vao_);
}

void GpuMesh::draw(std::uint32_t first, std::uint32_t count) const {
    if (count == 0)
        return;
    // The last argument is a byte offset into the bound index buffer: first = 6 gives 24 bytes.
    gl_->glDrawElements(GL_TRIANGLES, GLsizei(count), GL_UNSIGNED_INT,
                        reinterpret_cast<void*>(std::uintptr_t(first) * sizeof(std::uint32_t)));
}

void GpuMesh::drawRange(std::uint32_t first, std::uint32_t count, std::uint32_t firstVertex,
                        std::uint32_t lastVertex) const {
    if (count == 0)
        return;
    // firstVertex and lastVertex are inclusive bounds on the index values used.
    gl_->glDrawRangeElements(GL_TRIANGLES, firstVertex, lastVertex, GLsizei(count), GL_UNSIGNED_INT,
                             reinterpret_cast<void*>(std::uintptr_t(first) * sizeof(std::uint32_t)));
}

} // namespace arena::render
