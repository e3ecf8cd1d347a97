#version 410 core
// The scene: sliding tiles in bright colours with hard edges, every one at least half as bright as
// white, so the blur has edges to soften and the vignette light to take away.
in vec2 uv;

uniform float time;

out vec4 fragment;

void main()
{
    vec2 p = uv * vec2(16.0, 9.0) + vec2(time * 0.8, sin(time * 0.5) * 2.0);
    vec2 tile = floor(p);
    float hue = fract(sin(dot(tile, vec2(12.9898, 78.233))) * 43758.5453);
    vec3 colour = 0.5 + 0.5 * cos(6.2831853 * (hue + vec3(0.0, 0.33, 0.67)));
    // A dark seam between tiles; blurred, it turns into a soft grid.
    vec2 edge = abs(fract(p) - 0.5);
    float seam = step(0.45, max(edge.x, edge.y));
    fragment = vec4(mix(0.5 + 0.5 * colour, vec3(0.1), seam), 1.0);
}
