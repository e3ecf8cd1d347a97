#version 410 core
// A spark: white-hot when born, cooling to red and fading out as its death time comes near. The
// horizon, where the floor lies edge-on, is drawn a quarter of the way up the screen.
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 velocity;
layout(location = 2) in float birth;
layout(location = 3) in float death;

uniform mat4 pmatrix;
uniform float time;

out vec4 color;

void main()
{
    gl_Position = pmatrix * vec4(position, 1.0);
    gl_Position.y -= 0.5 * gl_Position.w;
    float age = clamp((time - birth) / max(death - birth, 0.001), 0.0, 1.0);
    vec3 hot = vec3(1.0, 0.95, 0.8);
    vec3 cool = vec3(1.0, 0.25, 0.05);
    color = vec4(mix(hot, cool, age), 1.0 - age * age);
    gl_PointSize = 2.0 + 60.0 * length(velocity);
}
