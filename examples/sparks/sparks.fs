#version 410 core
// Round points with a soft edge.
in vec4 color;
out vec4 fragment;

void main()
{
    float r = length(gl_PointCoord - vec2(0.5));
    if (r > 0.5)
        discard;
    fragment = vec4(color.rgb, color.a * (1.0 - 2.0 * r * r));
}
