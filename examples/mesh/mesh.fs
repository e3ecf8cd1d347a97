#version 410 core
// One light from the upper left in front, with a little ambient light and a highlight, over the
// checker texture. The eye is at (0, 0, 4.5).
in vec3 worldNormal;
in vec3 worldPosition;
in vec2 uv;

uniform sampler2D checker;

out vec4 fragment;

void main()
{
    vec3 n = normalize(worldNormal);
    vec3 light = normalize(vec3(-0.5, 0.7, 0.8));
    vec3 toEye = normalize(vec3(0.0, 0.0, 4.5) - worldPosition);
    float diffuse = max(dot(n, light), 0.0);
    float highlight = pow(max(dot(reflect(-light, n), toEye), 0.0), 32.0);
    vec3 albedo = texture(checker, uv).rgb;
    fragment = vec4(albedo * (0.25 + 0.75 * diffuse) + vec3(0.4 * highlight), 1.0);
}
