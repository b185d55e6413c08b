// GLSL ES 3.00 programs of the animated background: a dye field advected along curl noise
// (simulation, 320 x 240) and its display with optional ordered dithering.

export const kVertexShader = `#version 300 es
in vec2 aPosition;
out vec2 vUv;
void main() {
  vUv = aPosition * 0.5 + 0.5;
  gl_Position = vec4(aPosition, 0.0, 1.0);
}
`;

export const kSimulationShader = `#version 300 es
precision highp float;
in vec2 vUv;
out vec4 outColor;
uniform sampler2D uDye;
uniform float uTime;
uniform float uCurlScale;
uniform float uDissipation;
uniform float uInject;
uniform float uBass;
uniform float uBands[12];
uniform vec2 uVortexCentre;
uniform float uVortexAmp;
uniform float uReadScale;
uniform float uWriteScale;
uniform float uFrameScale;

float hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }

float valueNoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = hash(i);
  float b = hash(i + vec2(1.0, 0.0));
  float c = hash(i + vec2(0.0, 1.0));
  float d = hash(i + vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

float fbm(vec2 p) {
  float sum = 0.0;
  float amp = 0.5;
  for (int o = 0; o < 4; o++) {
    sum += amp * valueNoise(p);
    p *= 2.0;
    amp *= 0.5;
  }
  return sum;
}

vec2 curl(vec2 p) {
  const float e = 0.01;
  float a = fbm(p + vec2(0.0, e)) - fbm(p - vec2(0.0, e));
  float b = fbm(p + vec2(e, 0.0)) - fbm(p - vec2(e, 0.0));
  return vec2(a, -b) / (2.0 * e);
}

void main() {
  vec2 velocity = curl(vUv * uCurlScale + vec2(0.0, 0.03 * uTime));
  vec2 q = vUv - uVortexCentre;
  float d = length(q) + 0.0001;
  velocity += uVortexAmp * vec2(-q.y, q.x) / d * exp(-30.0 * d * d);

  float stepSize = (0.0016 + 0.0026 * uBass) * uFrameScale;
  vec3 dye = texture(uDye, vUv - velocity * stepSize).rgb * uReadScale * pow(uDissipation, uFrameScale);

  float y = clamp(vUv.y, 0.0, 0.999);
  float energy = max(uBands[int(floor(12.0 * y))], 0.06);
  float mask = smoothstep(0.45, 0.92, fbm(vUv * 6.0 + 0.05 * uTime));
  vec3 colour = mix(vec3(0.247, 0.561, 0.600), vec3(0.961, 0.953, 0.878), y);
  dye += colour * energy * mask * uInject * uFrameScale * 0.8;

  outColor = vec4(min(dye, vec3(2.0)) * uWriteScale, 1.0);
}
`;

export const kDisplayShader = `#version 300 es
precision highp float;
in vec2 vUv;
out vec4 outColor;
uniform sampler2D uDye;
uniform float uHigh;
uniform float uReadScale;
uniform float uDerez;
uniform float uCell;

const float kBayer[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0,
                                   3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0);

void main() {
  vec3 dye = texture(uDye, vUv).rgb * uReadScale;
  float lum = (dye.r + dye.g + dye.b) * 0.333;
  float alpha = clamp(1.2 * lum, 0.0, 1.0) * (0.85 + 0.3 * uHigh);
  vec3 colour = dye * (0.9 + 0.4 * uHigh);

  if (uDerez > 0.003) {
    vec2 cell = floor(gl_FragCoord.xy / max(uCell, 1.0));
    int index = int(mod(cell.y, 4.0)) * 4 + int(mod(cell.x, 4.0));
    float threshold = (kBayer[index] + 0.5) / 16.0;
    float levels = 48.0 + (7.0 - 48.0) * clamp(uDerez, 0.0, 1.0);
    colour = floor(colour * levels + threshold) / levels;
    alpha = floor(alpha * levels + threshold) / levels;
  }
  outColor = vec4(colour, alpha);
}
`;
