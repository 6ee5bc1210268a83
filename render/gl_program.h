#pragma once

// A linked GLSL program built from the shader files embedded in the library, with its uniform
// locations cached by name (Mesa's lookups are slow enough to show at a thousand draws).

#include "scenegraph/math.h"

#include <QByteArray>
#include <QHash>
#include <QOpenGLFunctions_3_3_Core>

namespace arena::render {

using GL = QOpenGLFunctions_3_3_Core;

class GlProgram {
public:
    GlProgram() = default;
    GlProgram(const GlProgram&) = delete;
    GlProgram& operator=(const GlProgram&) = delete;
    ~GlProgram();

    // Compiles and links the two embedded files; throws std::runtime_error with the log.
    void build(GL* gl, const char* vertexFile, const char* fragmentFile);
    void release();
    void use() const;
    GLuint id() const { return program_; }

    GLint location(const char* name);
    void set(const char* name, int v);
    void set(const char* name, float v);
    void set(const char* name, Vec2 v);
    void set(const char* name, Vec3 v);
    void set(const char* name, Vec4 v);
    void set(const char* name, const Mat4& m);
    void setMat3(const char* name, const float* m);

private:
    GL* gl_ = nullptr;
    GLuint program_ = 0;
    QHash<QByteArray, GLint> locations_;
};

// The text of an embedded shader file (for tests and error messages).
QByteArray shaderSource(const char* file);

} // namespace arena::render
