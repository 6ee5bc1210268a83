#version 330 core

layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aTexcoord;
layout(location = 3) in vec4 aColor;

uniform mat4 uModel;
uniform mat3 uNormalMatrix;
uniform mat4 uView;
uniform mat4 uViewProjection;
// Batched vertices already carry the material's contents transform; single draws apply it here.
uniform mat4 uTexcoordTransform;

out vec3 vWorldPosition;
out vec3 vNormal;
out vec2 vTexcoord;
out vec4 vColor;
out float vViewDepth;

invariant gl_Position;

void main() {
    vec4 world = uModel * vec4(aPosition, 1.0);
    vWorldPosition = world.xyz;
    vNormal = uNormalMatrix * aNormal;
    vTexcoord = (uTexcoordTransform * vec4(aTexcoord, 0.0, 1.0)).xy;
    vColor = aColor;
    vViewDepth = -(uView * world).z;
    gl_Position = uViewProjection * world;
}
