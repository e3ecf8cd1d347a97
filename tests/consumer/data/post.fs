#version 410 core
// The picture, faded to black by fadeperc.
in vec2 uv;

uniform sampler2D color;
uniform float fadeperc;

out vec4 fragment;

void main()
{
    fragment = vec4(texture(color, uv).rgb * (1.0 - fadeperc), 1.0);
}
