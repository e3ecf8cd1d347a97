#version 410 core
// The second pass: zoom about the centre, a box blur of (2 kernelsize + 1)^2 texels (averaged when avg
// is not 0, else the brightest of them), a vignette that keeps 1 - vignette of the light in the
// corners, and a fade to black by fadeperc.
in vec2 uv;

uniform sampler2D color;
uniform int height;
uniform float fadeperc;
uniform int kernelsize;
uniform float vignette;
uniform int avg;
uniform float zoom;

out vec4 fragment;

void main()
{
    vec2 texel = 1.0 / vec2(textureSize(color, 0).x, height);
    vec2 st = (uv - 0.5) / zoom + 0.5;
    vec3 sum = vec3(0.0);
    for (int y = -kernelsize; y <= kernelsize; ++y) {
        for (int x = -kernelsize; x <= kernelsize; ++x) {
            // Clamped: the render texture repeats, and the far edge must not bleed in.
            vec3 c = texture(color, clamp(st + vec2(x, y) * texel, 0.0, 1.0)).rgb;
            sum = avg != 0 ? sum + c : max(sum, c);
        }
    }
    float taps = float((2 * kernelsize + 1) * (2 * kernelsize + 1));
    vec3 c = avg != 0 ? sum / taps : sum;
    float d = length(uv - 0.5) * 1.4142136;   // 0 in the centre, 1 in the corners
    c *= 1.0 - vignette * d * d;
    fragment = vec4(c * (1.0 - fadeperc), 1.0);
}
