#version 410 core
// The mesh's vertices through model, view and projection; the normal turns with the model, which
// only rotates.
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 texcoord;

uniform mat4 pmatrix;
uniform mat4 vmatrix;
uniform mat4 mmatrix;

out vec3 worldNormal;
out vec3 worldPosition;
out vec2 uv;

void main()
{
    vec4 world = mmatrix * vec4(position, 1.0);
    worldPosition = world.xyz;
    worldNormal = mat3(mmatrix) * normal;
    uv = texcoord;
    gl_Position = pmatrix * vmatrix * world;
}
