/*
 * Reads shader text, either from the built-in resources or from an override folder, and pastes
 * included files in recursively. It then puts a block of #define lines right after the #version
 * line, compiles both stages and links them into a GlProgram. GlProgram looks up uniform locations
 * on first use and caches them. ProgramVariants builds one program per feature mask the first time
 * that mask is asked for, with bit i of the mask turning on switches[i]. Every failure throws
 * std::runtime_error carrying the GL log, after deleting whatever GL objects were already made.
 */
#include "render/gl_program.h"

#include <QFile>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace arena::render {

namespace {

// ARENA_SHADER_DIR names a folder whose files replace the built-in shaders of the same name, so
// shaders can be tried without a rebuild (and a broken one tried on purpose).
QString shaderPath(const QByteArray& name) {
    const QString file = QString::fromUtf8(name);
    const QString folder = qEnvironmentVariable("ARENA_SHADER_DIR");
    // Only a plain file name, one without a '/', can be overridden, and only when the override
    // file exists.
    if (!folder.isEmpty() && !file.contains(QLatin1Char('/')) &&
        QFile::exists(folder + QLatin1Char('/') + file))
        return folder + QLatin1Char('/') + file;
    return QStringLiteral(":/render/shaders/") + file;
}

QByteArray expandedSource(const QByteArray& name, int depth) {
    QFile f(shaderPath(name));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("Missing shader " + name.toStdString());
    // The open is checked before the depth, so a missing file is reported first. Depths 0 to 4 are
    // allowed: the top file plus four nested levels.
    if (depth > 4)
        throw std::runtime_error("Shader includes nest too deep at " + name.toStdString());
    QByteArray out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // Only a line that begins exactly with `#include "` counts, so an indented directive is
        // passed through. mid(10) drops those ten characters and chopped(1) drops the closing
        // quote.
        if (line.startsWith("#include \"") && line.trimmed().endsWith('"'))
            out += expandedSource(line.trimmed().mid(10).chopped(1), depth + 1);
        else
            out += line;
        out += '\n';
    }
    return out;
}

} // namespace

// GLSL has no includes: a line #include "name" is replaced by that file, and so on within it
// (files that several others include guard themselves with #ifndef).
QByteArray shaderSource(const char* file) {
    return expandedSource(QByteArray(file), 0);
}

namespace {

GLuint compile(GL* gl, GLenum type, const char* file, const QByteArray& defines) {
    QByteArray source = shaderSource(file);
    if (!defines.isEmpty()) {
        // The defines go after the #version line, because GLSL requires #version to come before
        // everything else.
        qsizetype line = source.startsWith("#version") ? source.indexOf('\n') + 1 : 0;
        source.insert(line, defines);
    }
    GLuint shader = gl->glCreateShader(type);
    const char* text = source.constData();
    GLint length = GLint(source.size());
    gl->glShaderSource(shader, 1, &text, &length);
    gl->glCompileShader(shader);
    GLint ok = 0;
    gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[4096] = {};
        // Leaving one byte unused keeps the log terminated however long it is.
        gl->glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        gl->glDeleteShader(shader);
        throw std::runtime_error(std::string("Shader ") + file + " does not compile: " + log);
    }
    return shader;
}

} // namespace

GlProgram::~GlProgram() {
    release();
}

void GlProgram::build(GL* gl, const char* vertexFile, const char* fragmentFile, const QByteArray& defines) {
    release();
    gl_ = gl;
    GLuint vs = compile(gl, GL_VERTEX_SHADER, vertexFile, defines);
    GLuint fs = 0;
    try {
        fs = compile(gl, GL_FRAGMENT_SHADER, fragmentFile, defines);
    } catch (...) {
        // If the fragment stage fails, the vertex shader that already compiled is deleted before
        // the error moves on.
        gl->glDeleteShader(vs);
        throw;
    }
    program_ = gl->glCreateProgram();
    gl->glAttachShader(program_, vs);
    gl->glAttachShader(program_, fs);
    gl->glLinkProgram(program_);
    // Deleting the shaders after linking only flags them; the program keeps what it linked.
    gl->glDeleteShader(vs);
    gl->glDeleteShader(fs);
    GLint ok = 0;
    gl->glGetProgramiv(program_, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[4096] = {};
        gl->glGetProgramInfoLog(program_, sizeof log - 1, nullptr, log);
        release();
        throw std::runtime_error(std::string("Shaders ") + vertexFile + " and " + fragmentFile +
                                 " do not link: " + log);
    }
}

ProgramVariants::ProgramVariants(const char* vertexFile, const char* fragmentFile,
                                 std::vector<const char*> switches)
    : vertexFile_(vertexFile)
    , fragmentFile_(fragmentFile)
    , switches_(std::move(switches)) {}

GlProgram& ProgramVariants::get(GL* gl, unsigned mask) {
    // operator[] creates an empty slot for a new mask. A failed build erases that slot, so a later
    // call tries again instead of finding an empty entry.
    std::unique_ptr<GlProgram>& slot = built_[mask];
    if (!slot) {
        QByteArray defines;
        for (std::size_t i = 0; i < switches_.size(); ++i)
            if (mask & (1u << i))
                defines += QByteArray("#define ") + switches_[i] + '\n';
        auto program = std::make_unique<GlProgram>();
        try {
            program->build(gl, vertexFile_, fragmentFile_, defines);
        } catch (...) {
            built_.erase(mask);
            throw;
        }
        slot = std::move(program);
    }
    return *slot;
}

void GlProgram::release() {
    if (program_ && gl_)
        gl_->glDeleteProgram(program_);
    program_ = 0;
    // Cached locations belong to the deleted program, so they are cleared with it.
    locations_.clear();
}

void GlProgram::use() const {
    gl_->glUseProgram(program_);
}

GLint GlProgram::location(const char* name) {
    // The raw-data key lets the lookup avoid copying the name. The inserted key is a real copy,
    // because the caller's string is not owned. Names the program lacks are cached as -1, which GL
    // ignores in the glUniform calls.
    QByteArray key = QByteArray::fromRawData(name, qsizetype(strlen(name)));
    auto it = locations_.constFind(key);
    if (it != locations_.constEnd())
        return *it;
    GLint loc = gl_->glGetUniformLocation(program_, name);
    locations_.insert(QByteArray(name), loc);
    return loc;
}

void GlProgram::set(const char* name, int v) {
    gl_->glUniform1i(location(name), v);
}
void GlProgram::set(const char* name, float v) {
    gl_->glUniform1f(location(name), v);
}
void GlProgram::set(const char* name, Vec2 v) {
    gl_->glUniform2f(location(name), v.x, v.y);
}
void GlProgram::set(const char* name, Vec3 v) {
    gl_->glUniform3f(location(name), v.x, v.y, v.z);
}
void GlProgram::set(const char* name, Vec4 v) {
    gl_->glUniform4f(location(name), v.x, v.y, v.z, v.w);
}
void GlProgram::set(const char* name, const Mat4& m) {
    gl_->glUniformMatrix4fv(location(name), 1, GL_FALSE, m.data());
}
// The pointer is read as nine floats in column-major order.
void GlProgram::setMat3(const char* name, const float* m) {
    gl_->glUniformMatrix3fv(location(name), 1, GL_FALSE, m);
}

} // namespace arena::render
