import bgUrl from "../assets/ND-BG-11_1000px.png";
import { NebulaBackground } from "./NebulaBackground.jsx";

export function BackgroundImage() {
  return (
    <img
      className="qv-background-image"
      src={bgUrl}
      alt=""
      draggable={false}
      style={{ position: "absolute", inset: 0, width: "100%", height: "100%", objectFit: "cover", objectPosition: "center", pointerEvents: "none" }}
    />
  );
}

// The still picture with the animated dye field blended over it.
export function BackgroundStack() {
  return (
    <div className="qv-background" style={{ position: "absolute", inset: 0, overflow: "hidden", pointerEvents: "none" }}>
      <BackgroundImage />
      <div style={{ position: "absolute", inset: 0, mixBlendMode: "overlay", pointerEvents: "none" }}>
        <NebulaBackground mode="layer" />
      </div>
    </div>
  );
}
