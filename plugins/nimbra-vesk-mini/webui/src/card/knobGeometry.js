// Knob drawing geometry in viewBox units. Angles run clockwise from straight up.

export const kKnobSizes = Object.freeze({
  hero: { box: 127, body: 54.7, edge: 54.82, edgeWidth: 1, arc: 47.7, arcWidth: 2.2, captionDrop: 68 },
  small: { box: 60, body: 29.4, edge: 29, edgeWidth: 1, arc: 24.9, arcWidth: 1.6, captionDrop: 42 },
});

export const kArcStartDeg = -120;
export const kArcSweepDeg = 240;

export function pointAt(g, r, deg) {
  const a = ((deg - 90) * Math.PI) / 180;
  return { x: g + r * Math.cos(a), y: g + r * Math.sin(a) };
}

// The value arc for normalised n, or null when there is nothing to draw.
export function valueArcPath(g, r, n) {
  const span = kArcSweepDeg * n;
  if (!(n > 0.005) || !(span > 0.01)) return null;
  const a = pointAt(g, r, kArcStartDeg);
  const b = pointAt(g, r, kArcStartDeg + span);
  const f = (v) => v.toFixed(3);
  return `M ${f(a.x)} ${f(a.y)} A ${f(r)} ${f(r)} 0 ${span > 180 ? 1 : 0} 1 ${f(b.x)} ${f(b.y)}`;
}

// Drag: a full turn is 200 design pixels of travel (800 with Shift), from the press.
export function dragValue(pressValue, dyClient, zoom, fine) {
  const s = fine ? 800 : 200;
  return Math.min(1, Math.max(0, pressValue + dyClient / (s * zoom)));
}

// Wheel: one notch moves 1 % (0.2 % with Shift); scrolling down lowers the value. Returns
// null when the knob is already at the end the wheel pushes towards.
export function wheelValue(n, deltaY, fine) {
  if ((n <= 0 && deltaY > 0) || (n >= 1 && deltaY < 0)) return null;
  const step = fine ? 0.002 : 0.01;
  return Math.min(1, Math.max(0, n - Math.sign(deltaY) * step));
}

// Device-pixel snapping of a design coordinate.
export function snapToDevice(a, zoom, dpr) {
  const q = zoom * dpr;
  return q > 0 ? Math.round(a * q) / q : a;
}
