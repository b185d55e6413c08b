import { kColours } from "../card/colours.js";
import { curvePath, freqToX, responsePoints } from "./bandResponse.js";

const kGridHz = [100, 1000, 10000];

// Sketch of the drive band's response (20 Hz - 20 kHz, 0 to -36 dB).
export function DriveBandScope({ x, y, width: w, height: h, band, frequency, slope }) {
  const points = responsePoints(w, h, band, frequency, slope);
  const curve = curvePath(points);
  const area = `${curve} L${w.toFixed(2)} ${h.toFixed(2)} L0.00 ${h.toFixed(2)} Z`;
  const fcX = freqToX(Math.min(20000, Math.max(20, frequency)), w);
  const id = "qvScope";
  return (
    <svg
      className="qv-drive-band-scope"
      data-qv-control="drive-band-scope"
      width={w}
      height={h}
      viewBox={`0 0 ${w} ${h}`}
      style={{ position: "absolute", left: x, top: y, pointerEvents: "none", overflow: "visible" }}
    >
      <defs>
        <clipPath id={`${id}Clip`}>
          <rect x="0" y="0" width={w} height={h} rx="6" />
        </clipPath>
        <linearGradient id={`${id}Fill`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor={kColours.accent} stopOpacity="0.42" />
          <stop offset="1" stopColor={kColours.accent} stopOpacity="0.03" />
        </linearGradient>
        <filter id={`${id}Glow`} x="-10%" y="-30%" width="120%" height="160%">
          <feGaussianBlur stdDeviation="1.4" />
        </filter>
      </defs>
      <rect x="0" y="0" width={w} height={h} rx="6" fill={kColours.card} />
      <g clipPath={`url(#${id}Clip)`}>
        {kGridHz.map((f) => {
          const gx = freqToX(f, w);
          return <line key={f} x1={gx} y1="0" x2={gx} y2={h} stroke={kColours.line} strokeWidth="1" opacity="0.55" />;
        })}
        <path className="qv-scope-area" d={area} fill={`url(#${id}Fill)`} />
        {band !== 0 && (
          <line className="qv-scope-fc" x1={fcX} y1="0" x2={fcX} y2={h} stroke={kColours.arcStart} strokeWidth="1" strokeDasharray="2 2" />
        )}
        <path d={curve} fill="none" stroke={kColours.accent} strokeWidth="1.25" opacity="0.8" filter={`url(#${id}Glow)`} />
        <path className="qv-scope-curve" d={curve} fill="none" stroke={kColours.accent} strokeWidth="1.25" />
      </g>
      <rect x="0.5" y="0.5" width={w - 1} height={h - 1} rx="5.5" fill="none" stroke={kColours.line} strokeWidth="1" />
    </svg>
  );
}
