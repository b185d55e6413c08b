// Snapping of the title outline to device pixels: baseline and cap line on whole device
// rows, left edge on a device column, and a stroke that always adds 0.504 device pixel.
//   box: the outline's measured box {top, left, height} with no transform applied
//   px: its drawn height in design pixels; zoom; dpr; baseline and capHeight in outline units
// Shifts come back in measured units.
export function wordmarkSnap({ box, px, zoom, dpr, baseline = 856.5, capHeight = 744 }) {
  const H = box.height;
  if (!(H > 0)) return null;
  const s = (px * zoom) / H;
  const T = s * dpr;
  const f = (H / 1000) * T;
  const c = H * T;
  const yb = box.top * T + baseline * f;
  const yc = box.top * T + (baseline - capHeight) * f;
  const rb = Math.round(yb);
  const rc = Math.round(yc);
  return {
    strokeWidth: Number(((12 * 42) / c).toFixed(3)),
    scale: rb === rc ? 1 : (rb - rc) / (yb - yc),
    dy: (rb - yb) / T,
    dx: (Math.round(box.left * T) - box.left * T) / T,
  };
}
