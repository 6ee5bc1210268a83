/*
 * Implements the quaternion and 4×4 matrix operations declared in math.h. Quaternions are built
 * from an axis and angle, Euler angles, two directions or a rotation matrix, and can be turned
 * back into Euler angles. Matrices are built for translation, scale, rotation, TRS, projection and
 * view. Every matrix builder writes mathematical entries through operator()(row, column), which
 * maps to column-major storage, so translations land in m[12], m[13] and m[14]. Rotations derived
 * from arbitrary input are renormalized, and inverse() works in double and falls back to the
 * identity for singular input.
 */
#include "scenegraph/math.h"

#include <algorithm>

namespace arena {

// Uses the half angle, so axis (0,0,1) with angle π gives {0,0,1,0}. A zero axis normalizes to
// zero and yields {0,0,0,cos(angle/2)}, which is a unit quaternion only for angle 0.
Quat Quat::axisAngle(Vec3 axis, float angle) {
    Vec3 a = normalize(axis);
    float s = std::sin(angle / 2);
    return {a.x * s, a.y * s, a.z * s, std::cos(angle / 2)};
}

Quat Quat::fromEuler(Vec3 e) {
    // operator* composes so that (p*q).rotate(v) equals p.rotate(q.rotate(v)), so the rightmost
    // factor (roll about z) acts on a vector first and yaw last.
    return axisAngle({0, 1, 0}, e.y) * axisAngle({1, 0, 0}, e.x) * axisAngle({0, 0, 1}, e.z);
}

// For unit a and b at angle θ, |a×b| = sin θ and 1 + a·b = 1 + cos θ, and normalizing (a×b, 1+a·b)
// halves the angle. Example: a = (1,0,0), b = (0,1,0) gives {0,0,1,1}, normalized
// {0,0,0.707,0.707}, a quarter turn about z. Zero input normalizes to zero and ends as the
// identity.
Quat Quat::fromTo(Vec3 a, Vec3 b) {
    a = normalize(a);
    b = normalize(b);
    float d = dot(a, b);
    // Near opposition both a×b and 1+d vanish and their direction is numerically meaningless, so
    // an explicit perpendicular axis is taken instead.
    if (d < -0.999999f) {
        // Opposite directions: half a turn about any axis perpendicular to a.
        Vec3 axis = cross({1, 0, 0}, a);
        // a lies along x here, so the cross with x is zero; y is then far from parallel.
        if (length(axis) < 1e-6f)
            axis = cross({0, 1, 0}, a);
        return axisAngle(axis, kPi);
    }
    Vec3 c = cross(a, b);
    return Quat{c.x, c.y, c.z, 1 + d}.normalized();
}

// Takes the branch with the largest of trace, r00, r11 or r22 so that s stays well away from zero,
// where s is four times the absolute value of the component it comes from. Example: the identity
// has trace 3, so s = 4 and q = {0,0,0,1}.
Quat Quat::fromRotationMatrix(const Mat4& r) {
    float trace = r(0, 0) + r(1, 1) + r(2, 2);
    Quat q;
    if (trace > 0) {
        float s = std::sqrt(trace + 1) * 2;
        q = {(r(2, 1) - r(1, 2)) / s, (r(0, 2) - r(2, 0)) / s, (r(1, 0) - r(0, 1)) / s, s / 4};
    } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
        float s = std::sqrt(1 + r(0, 0) - r(1, 1) - r(2, 2)) * 2;
        q = {s / 4, (r(0, 1) + r(1, 0)) / s, (r(0, 2) + r(2, 0)) / s, (r(2, 1) - r(1, 2)) / s};
    } else if (r(1, 1) > r(2, 2)) {
        float s = std::sqrt(1 + r(1, 1) - r(0, 0) - r(2, 2)) * 2;
        q = {(r(0, 1) + r(1, 0)) / s, s / 4, (r(1, 2) + r(2, 1)) / s, (r(0, 2) - r(2, 0)) / s};
    } else {
        float s = std::sqrt(1 + r(2, 2) - r(0, 0) - r(1, 1)) * 2;
        q = {(r(0, 2) + r(2, 0)) / s, (r(1, 2) + r(2, 1)) / s, s / 4, (r(1, 0) - r(0, 1)) / s};
    }
    // Renormalizing absorbs rounding in matrices that are only nearly orthonormal.
    return q.normalized();
}

Vec3 Quat::toEuler() const {
    Mat4 r = Mat4::rotation(*this);
    // R = Ry(yaw)·Rx(pitch)·Rz(roll): r12 = −sin pitch, r02 = sin yaw cos pitch,
    // r22 = cos yaw cos pitch, r10 = cos pitch sin roll, r11 = cos pitch cos roll.
    float sp = std::clamp(-r(1, 2), -1.0f, 1.0f);
    // asin returns values in [−π/2, π/2], so a pitch set beyond that range comes back folded, with
    // yaw and roll adjusted to give the same rotation.
    float pitch = std::asin(sp);
    if (std::fabs(sp) < 0.99999f)
        return {pitch, std::atan2(r(0, 2), r(2, 2)), std::atan2(r(1, 0), r(1, 1))};
    // Looking straight up or down: yaw and roll turn about the same axis; put it all in yaw.
    return {pitch, std::atan2(-r(2, 0), r(0, 0)), 0};
}

// Hamilton product with this on the left.
Quat Quat::operator*(const Quat& o) const {
    return {w * o.x + x * o.w + y * o.z - z * o.y, w * o.y - x * o.z + y * o.w + z * o.x,
            w * o.z + x * o.y - y * o.x + z * o.w, w * o.w - x * o.x - y * o.y - z * o.z};
}

// Expanded form of q·v·q* for a unit quaternion: v + 2w(u×v) + 2u×(u×v). A non-unit q also scales
// the result.
Vec3 Quat::rotate(Vec3 v) const {
    Vec3 u{x, y, z};
    Vec3 t = cross(u, v) * 2.0f;
    return v + t * w + cross(u, t);
}

// A zero quaternion has no direction, so it becomes the identity (the default w = 1).
Quat Quat::normalized() const {
    float l = std::sqrt(x * x + y * y + z * z + w * w);
    if (l <= 0)
        return {};
    return {x / l, y / l, z / l, w / l};
}

Mat4 Mat4::translation(Vec3 t) {
    Mat4 r;
    // Column 3, rows 0 to 2 of the column-major array.
    r.m[12] = t.x;
    r.m[13] = t.y;
    r.m[14] = t.z;
    return r;
}

Mat4 Mat4::scaling(Vec3 s) {
    Mat4 r;
    r.m[0] = s.x;
    r.m[5] = s.y;
    r.m[10] = s.z;
    return r;
}

// Standard unit-quaternion matrix. A non-unit q adds scale and shear, so callers pass normalized
// quaternions.
Mat4 Mat4::rotation(Quat q) {
    Mat4 r;
    float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    r(0, 0) = 1 - 2 * (yy + zz);
    r(0, 1) = 2 * (xy - wz);
    r(0, 2) = 2 * (xz + wy);
    r(1, 0) = 2 * (xy + wz);
    r(1, 1) = 1 - 2 * (xx + zz);
    r(1, 2) = 2 * (yz - wx);
    r(2, 0) = 2 * (xz - wy);
    r(2, 1) = 2 * (yz + wx);
    r(2, 2) = 1 - 2 * (xx + yy);
    return r;
}

Mat4 Mat4::trs(Vec3 t, Quat q, Vec3 s) {
    Mat4 r = rotation(q);
    // Scaling column c by its factor equals R·S without a full matrix product; setting column 3
    // afterwards makes it T·R·S.
    for (int c = 0; c < 3; ++c) {
        float k = c == 0 ? s.x : c == 1 ? s.y : s.z;
        for (int row = 0; row < 3; ++row)
            r(row, c) *= k;
    }
    r.m[12] = t.x;
    r.m[13] = t.y;
    r.m[14] = t.z;
    return r;
}

Mat4 Mat4::perspective(float fovYDegrees, float aspect, float zNear, float zFar) {
    Mat4 r;
    float f = 1.0f / std::tan(radians(fovYDegrees) / 2);
    // Clears the default identity so that m[15] is 0 and clip w becomes −z.
    r.m = {};
    r(0, 0) = f / aspect;
    r(1, 1) = f;
    // Maps eye z = −zNear to NDC −1 and −zFar to +1. Example: z = −n gives clip z = −n and w = n,
    // so −1. A 90° field of view gives f = 1.
    r(2, 2) = (zFar + zNear) / (zNear - zFar);
    r(2, 3) = 2 * zFar * zNear / (zNear - zFar);
    r(3, 2) = -1;
    return r;
}

Mat4 Mat4::orthographic(float left, float right, float bottom, float top, float zNear, float zFar) {
    Mat4 r;
    // Maps left→−1, right→+1, and eye z −zNear→−1, −zFar→+1.
    r(0, 0) = 2 / (right - left);
    r(1, 1) = 2 / (top - bottom);
    r(2, 2) = -2 / (zFar - zNear);
    r(0, 3) = -(right + left) / (right - left);
    r(1, 3) = -(top + bottom) / (top - bottom);
    r(2, 3) = -(zFar + zNear) / (zFar - zNear);
    return r;
}

Mat4 Mat4::lookAtView(Vec3 eye, Vec3 target, Vec3 up) {
    Vec3 f = normalize(target - eye);
    // s, u and −f become the rows of the view rotation. When up is parallel to the look direction,
    // s is zero and a fixed axis not close to f replaces up.
    Vec3 s = normalize(cross(f, up));
    if (length(s) == 0)
        s = normalize(cross(f, std::fabs(f.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 0, 1}));
    Vec3 u = cross(s, f);
    Mat4 r;
    r(0, 0) = s.x, r(0, 1) = s.y, r(0, 2) = s.z;
    r(1, 0) = u.x, r(1, 1) = u.y, r(1, 2) = u.z;
    r(2, 0) = -f.x, r(2, 1) = -f.y, r(2, 2) = -f.z;
    // The translation is −R·eye; the third row of R is −f, so its entry is +dot(f, eye).
    r(0, 3) = -dot(s, eye);
    r(1, 3) = -dot(u, eye);
    r(2, 3) = dot(f, eye);
    return r;
}

Mat4 Mat4::operator*(const Mat4& o) const {
    Mat4 r;
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += (*this)(row, k) * o(k, c);
            r(row, c) = s;
        }
    return r;
}

Vec4 Mat4::operator*(Vec4 v) const {
    // Component i is Σc m[c*4+i]·v_c: each stored column is scaled by one vector component.
    return {m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12] * v.w,
            m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13] * v.w,
            m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14] * v.w,
            m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15] * v.w};
}

Vec3 Mat4::transformPoint(Vec3 p) const {
    // No divide by w, so this is only meaningful for affine matrices.
    return (*this * Vec4{p, 1}).xyz();
}

Vec3 Mat4::transformVector(Vec3 v) const {
    // w = 0 drops the translation column.
    return (*this * Vec4{v, 0}).xyz();
}

Mat4 Mat4::transposed() const {
    Mat4 r;
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            r(row, c) = (*this)(c, row);
    return r;
}

Mat4 Mat4::inverse() const {
    // Cofactor expansion in double so near-singular node transforms keep their precision.
    std::array<double, 16> a, inv;
    // inv holds the adjugate (transposed cofactors) of a, computed entry by entry.
    for (int i = 0; i < 16; ++i)
        a[i] = m[i];
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    // Expands the determinant along one column of a against the matching cofactors already held in
    // inv.
    double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    // Only an exactly zero or non-finite determinant falls back to the identity; a tiny nonzero
    // one still divides.
    if (det == 0 || !std::isfinite(det))
        return {};
    Mat4 r;
    for (int i = 0; i < 16; ++i)
        r.m[i] = static_cast<float>(inv[i] / det);
    return r;
}

} // namespace arena
