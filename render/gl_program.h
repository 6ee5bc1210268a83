#pragma once

// A linked GLSL program built from the shader files embedded in the library, with its uniform
// locations cached by name (Mesa's lookups are slow enough to show at a thousand draws).

#include "scenegraph/math.h"

#include <QByteArray>
#include <QHash>
#include <QOpenGLFunctions_3_3_Core>
#include <map>
#include <memory>
#include <vector>

namespace arena::render {

using GL = QOpenGLFunctions_3_3_Core;

class GlProgram {
public:
    GlProgram() = default;
    GlProgram(const GlProgram&) = delete;
    GlProgram& operator=(const GlProgram&) = delete;
    ~GlProgram();

    // Compiles and links the two embedded files, with `defines` (whole #define lines) put
    // after their #version line; throws std::runtime_error with the log.
    void build(GL* gl, const char* vertexFile, const char* fragmentFile, const QByteArray& defines = {});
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

// A program in variants, one for each set of switches (#define NAME) it is built with, each
// made on first use. Software GL runs both sides of every branch, so a feature a surface does
// not have is left out of its program rather than skipped at run time.
class ProgramVariants {
public:
    // `switches` name the macros, bit i of a variant's mask standing for switches[i].
    ProgramVariants(const char* vertexFile, const char* fragmentFile, std::vector<const char*> switches);
    ProgramVariants(const ProgramVariants&) = delete;
    ProgramVariants& operator=(const ProgramVariants&) = delete;

    GlProgram& get(GL* gl, unsigned mask);
    void release() { built_.clear(); }

private:
    const char* vertexFile_;
    const char* fragmentFile_;
    std::vector<const char*> switches_;
    std::map<unsigned, std::unique_ptr<GlProgram>> built_;
};

// The text of an embedded shader file (for tests and error messages).
QByteArray shaderSource(const char* file);

} // namespace arena::render
