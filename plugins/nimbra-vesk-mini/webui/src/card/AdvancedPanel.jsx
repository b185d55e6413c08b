import { useReducer } from "react";
import { useMiniLayout, cardGeometry } from "../shell/MiniLayout.jsx";
import { DriveBandScope } from "../drawing/DriveBandScope.jsx";
import { Knob } from "./Knob.jsx";
import { useParameter } from "./useParameter.js";
import { WordSelector, bandIndex } from "./WordSelector.jsx";

const kCaptionDrop = 43.5;
const kScopeW = 120;
const kScopeH = 58;
const kSmallKnobHalf = 30;

export function AdvancedPanel() {
  const geo = cardGeometry(useMiniLayout());
  const [, redraw] = useReducer((x) => x + 1, 0);
  const band = bandIndex(useParameter("drive_band").normalised);
  const slope = useParameter("drive_slope").normalised >= 0.5 ? 1 : 0;
  const freq = useParameter("drive_freq").scaled;
  const upperY = geo.upperLeft.y;
  const lowerY = geo.hero.y;
  // the sketch's right edge lines up with the right knob column's outer edge
  const scopeX = geo.advRightX + kSmallKnobHalf - kScopeW;

  return (
    <div className="qv-advanced-panel" data-qv-control="advanced-panel">
      <Knob paramId="hiss" x={geo.advLeftX} y={upperY} caption="NIMBRA HISS" captionDrop={kCaptionDrop} />
      <Knob paramId="wow_rnd" x={geo.advRightX} y={upperY} caption="NIMBRA MOD" captionDrop={kCaptionDrop} />
      <Knob paramId="drive_freq" x={geo.advLeftX} y={lowerY} caption="DRIVE FREQ" captionDrop={kCaptionDrop} off={band === 0} onValueSet={redraw} />
      <DriveBandScope x={scopeX} y={lowerY - kScopeH / 2} width={kScopeW} height={kScopeH} band={band} frequency={freq} slope={slope} />
      <WordSelector x={scopeX + kScopeW / 2} y={lowerY + kCaptionDrop} />
    </div>
  );
}
