import { useId } from "react";

// The hero knob's four grainy drop shadows, drawn beneath it in this order.
const kShadows = [
  { canvas: 218.234, rx: 56.676, ry: 56.624, opacity: 0.51, blur: 17.147, from: [77.79, 52.467], fromColour: "#3D3D3D", to: [130.304, 165.767], toColour: "#000000", toOffset: 0.694108, light: "rgba(164, 164, 164, 0.15)", seed: 6567 },
  { canvas: 132.1, rx: 56.676, ry: 56.68, opacity: 0.114, blur: 2.79, from: [34.707, 9.372], fromColour: "#948F8F", to: [87.248, 122.728], toColour: "#101010", toOffset: 0.557692, light: "rgba(164, 164, 164, 0.15)", seed: 6951 },
  { canvas: 142.07, rx: 54.989, ry: 54.999, opacity: 0.306, blur: 5.012, from: [40.623, 16.041], fromColour: "#737373", to: [91.603, 126.029], toColour: "#101010", toOffset: 0.557692, light: "rgba(164, 164, 164, 0.15)", seed: 5784 },
  { canvas: 152.907, rx: 55.664, ry: 55.671, opacity: 0.306, blur: 6.594, from: [45.669, 20.786], fromColour: "#D9D9D9", to: [97.273, 132.121], toColour: "#101010", toOffset: 0.557692, light: "rgba(74, 74, 74, 0.15)", seed: 7280 },
];

// Alpha cut of 100 discrete levels: the first passes levels 0-50, the second 49-99.
const kLowLevels = Array.from({ length: 100 }, (_, i) => (i <= 50 ? 1 : 0)).join(" ");
const kHighLevels = Array.from({ length: 100 }, (_, i) => (i >= 49 ? 1 : 0)).join(" ");

function Shadow({ spec, centre, scale, uid }) {
  const size = spec.canvas * scale;
  const c = spec.canvas / 2;
  const grad = `${uid}g`;
  const filter = `${uid}f`;
  return (
    <svg
      className="qv-hero-shadow"
      width={size}
      height={size}
      viewBox={`0 0 ${spec.canvas} ${spec.canvas}`}
      style={{ position: "absolute", left: centre - size / 2, top: centre - size / 2, pointerEvents: "none", overflow: "visible" }}
      aria-hidden="true"
    >
      <defs>
        <linearGradient id={grad} gradientUnits="userSpaceOnUse" x1={spec.from[0]} y1={spec.from[1]} x2={spec.to[0]} y2={spec.to[1]}>
          <stop offset="0" stopColor={spec.fromColour} />
          <stop offset={spec.toOffset} stopColor={spec.toColour} />
        </linearGradient>
        <filter id={filter} x="0" y="0" width={spec.canvas} height={spec.canvas} filterUnits="userSpaceOnUse" colorInterpolationFilters="sRGB">
          <feGaussianBlur in="SourceGraphic" stdDeviation={spec.blur} result="blur" />
          <feTurbulence type="fractalNoise" baseFrequency="2" numOctaves="3" stitchTiles="stitch" seed={spec.seed} result="noise" />
          <feColorMatrix in="noise" type="luminanceToAlpha" result="noiseAlpha" />
          <feComponentTransfer in="noiseAlpha" result="lowCut">
            <feFuncA type="discrete" tableValues={kLowLevels} />
          </feComponentTransfer>
          <feComponentTransfer in="noiseAlpha" result="highCut">
            <feFuncA type="discrete" tableValues={kHighLevels} />
          </feComponentTransfer>
          <feComposite in="lowCut" in2="blur" operator="in" result="lowMask" />
          <feFlood floodColor="rgba(16, 16, 16, 0.8)" result="darkFlood" />
          <feComposite in="darkFlood" in2="lowMask" operator="in" result="darkFill" />
          <feGaussianBlur in="darkFill" stdDeviation="1" result="darkGrain" />
          <feComposite in="highCut" in2="blur" operator="in" result="highMask" />
          <feFlood floodColor={spec.light} result="lightFlood" />
          <feComposite in="lightFlood" in2="highMask" operator="in" result="lightFill" />
          <feGaussianBlur in="lightFill" stdDeviation="1" result="lightGrain" />
          <feMerge>
            <feMergeNode in="blur" />
            <feMergeNode in="darkGrain" />
            <feMergeNode in="lightGrain" />
          </feMerge>
        </filter>
      </defs>
      <g opacity={spec.opacity} filter={`url(#${filter})`}>
        <ellipse cx={c} cy={c} rx={spec.rx} ry={spec.ry} fill={`url(#${grad})`} />
      </g>
    </svg>
  );
}

// centre: the knob's centre inside its box (box width / 2).
export function HeroShadows({ centre, scale = 1 }) {
  const uid = `qvs${useId().replace(/[^a-zA-Z0-9]/g, "")}`;
  return kShadows.map((spec, i) => <Shadow key={i} spec={spec} centre={centre} scale={scale} uid={`${uid}_${i}`} />);
}
