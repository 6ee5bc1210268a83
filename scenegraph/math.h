#pragma once

// Small value types of the scene layer. Everything is single precision: vertex data, node
// transforms and GPU uniforms use the same float types, so nothing is converted on the way to
// the renderer or the export (which writes float32 anyway). Angles are radians unless a name
// says degrees.

#include <array>
#include <cmath>

namespace arena {

struct Vec2 {
    float x = 0, y = 0;
};

struct Vec3 {
    float x = 0, y = 0, z = 0;

    constexpr Vec3() = default;
    constexpr Vec3(float x_, float y_, float z_)
        : x(x_)
        , y(y_)
        , z(z_) {}

    constexpr Vec3 operator+(Vec3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vec3 operator-(Vec3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vec3 operator-() const { return {-x, -y, -z}; }
    constexpr Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    constexpr Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
    constexpr Vec3& operator+=(Vec3 o) { return *this = *this + o; }
    constexpr Vec3& operator-=(Vec3 o) { return *this = *this - o; }
    constexpr Vec3& operator*=(float s) { return *this = *this * s; }
    constexpr bool operator==(const Vec3&) const = default;
};

constexpr Vec3 operator*(float s, Vec3 v) {
    return v * s;
}
constexpr float dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
constexpr Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Vec3 v) {
    return std::sqrt(dot(v, v));
}
// Zero stays zero instead of turning into NaNs.
inline Vec3 normalize(Vec3 v) {
    float l = length(v);
    return l > 0 ? v / l : Vec3{};
}
constexpr Vec3 mul(Vec3 a, Vec3 b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}
inline Vec3 min(Vec3 a, Vec3 b) {
    return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)};
}
inline Vec3 max(Vec3 a, Vec3 b) {
    return {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)};
}

struct Vec4 {
    float x = 0, y = 0, z = 0, w = 0;

    constexpr Vec4() = default;
    constexpr Vec4(float x_, float y_, float z_, float w_)
        : x(x_)
        , y(y_)
        , z(z_)
        , w(w_) {}
    constexpr Vec4(Vec3 v, float w_)
        : x(v.x)
        , y(v.y)
        , z(v.z)
        , w(w_) {}
    constexpr Vec3 xyz() const { return {x, y, z}; }
    constexpr bool operator==(const Vec4&) const = default;
};

struct Mat4;

// Unit quaternion for rotations (x, y, z vector part, w scalar part).
struct Quat {
    float x = 0, y = 0, z = 0, w = 1;

    static Quat axisAngle(Vec3 axis, float angle);
    // Euler angles as nodes use them: x pitch, y yaw, z roll, applied as Ry·Rx·Rz (roll first,
    // then pitch about the local x axis, then yaw about world up).
    static Quat fromEuler(Vec3 euler);
    // The shortest rotation taking direction a onto direction b.
    static Quat fromTo(Vec3 a, Vec3 b);
    // The rotation part of a matrix whose upper 3×3 is a rotation (orthonormal, det +1).
    static Quat fromRotationMatrix(const Mat4& m);

    Vec3 toEuler() const;
    Quat operator*(const Quat& o) const;
    Vec3 rotate(Vec3 v) const;
    Quat conjugate() const { return {-x, -y, -z, w}; }
    Quat normalized() const;
    bool operator==(const Quat&) const = default;
};

// 4×4 matrix acting on column vectors (p' = M·p). Stored column-major, so data() goes to
// glUniformMatrix4fv unchanged, and the layout equals a row-vector matrix with the translation
// in its fourth row: the element mRC of that row-vector matrix is m[(R-1)*4 + (C-1)]. For a
// texture transform that gives u' = u·m11 + v·m21 + m41 = m[0]·u + m[4]·v + m[12].
struct Mat4 {
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static Mat4 identity() { return {}; }
    static Mat4 translation(Vec3 t);
    static Mat4 scaling(Vec3 s);
    static Mat4 rotation(Quat q);
    // Translation · rotation · scale, the usual node transform.
    static Mat4 trs(Vec3 t, Quat r, Vec3 s);
    // Vertical field of view in degrees; OpenGL clip space (z in −w … w).
    static Mat4 perspective(float fovYDegrees, float aspect, float zNear, float zFar);
    static Mat4 orthographic(float left, float right, float bottom, float top, float zNear, float zFar);
    // View matrix of an eye at `eye` looking at `target` (looking along −z in eye space).
    static Mat4 lookAtView(Vec3 eye, Vec3 target, Vec3 up);

    // Row r, column c of the mathematical matrix (0-based).
    float& operator()(int r, int c) { return m[c * 4 + r]; }
    float operator()(int r, int c) const { return m[c * 4 + r]; }
    const float* data() const { return m.data(); }

    Mat4 operator*(const Mat4& o) const;
    Vec4 operator*(Vec4 v) const;
    Vec3 transformPoint(Vec3 p) const;  // w = 1, no perspective divide
    Vec3 transformVector(Vec3 v) const; // w = 0: rotation and scale only
    Vec3 translationPart() const { return {m[12], m[13], m[14]}; }
    Mat4 transposed() const;
    // General inverse; a singular matrix gives the identity rather than infinities.
    Mat4 inverse() const;
    bool operator==(const Mat4&) const = default;
};

struct BoundingBox {
    Vec3 min, max;
    Vec3 size() const { return max - min; }
    Vec3 center() const { return (min + max) * 0.5f; }
};

constexpr float kPi = 3.14159265358979323846f;
constexpr float degrees(float radians) {
    return radians * (180.0f / kPi);
}
constexpr float radians(float degrees) {
    return degrees * (kPi / 180.0f);
}

} // namespace arena
