import { useEffect, useState } from "react";
import { readInitialisationData } from "../bridge/juce.js";
import { sendProblemReport } from "../bridge/diagnostics.js";
import { cardGeometry, useMiniLayout } from "../shell/MiniLayout.jsx";
import { CardBackground } from "../drawing/CardBackground.jsx";
import { Wordmark } from "../drawing/Wordmark.jsx";
import { AboutPanel } from "../drawing/AboutPanel.jsx";
import logoUrl from "../assets/qv-lockup-ivory.svg";
import { AdvancedPanel } from "./AdvancedPanel.jsx";
import { kColours } from "./colours.js";
import { Knob } from "./Knob.jsx";
import { StackedSwitch } from "./StackedSwitch.jsx";
import { wordmarkOutline } from "./wordmarkOutline.js";

const kBaselineRatio = 0.8565;
const kCapRatio = 0.744;

export function pluginVersionText() {
  const v = readInitialisationData("pluginVersion");
  return v === undefined || v === null || v === "" ? "dev" : String(v);
}

function MainKnobs({ geo, heroScale }) {
  return (
    <div className="qv-main-knobs">
      <Knob paramId="nimbra" size="hero" x={geo.hero.x} y={geo.hero.y} scale={heroScale} caption="NIMBRA" />
      <Knob paramId="drive" x={geo.upperLeft.x} y={geo.upperLeft.y} caption="DRIVE" side={<StackedSwitch />} />
      <Knob paramId="derez" x={geo.upperRight.x} y={geo.upperRight.y} caption="DEREZ" />
    </div>
  );
}

export function MiniCard() {
  const L = useMiniLayout();
  const geo = cardGeometry(L);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const version = pluginVersionText();
  const stageW = L.cardW + 2 * L.reveal;

  useEffect(() => {
    if (!advancedOpen) return undefined;
    const onKey = (e) => {
      if (e.key === "Escape") setAdvancedOpen(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [advancedOpen]);

  // Title: cap height titleCapPx, caps centred on the header's middle line.
  const titlePx = L.titleCapPx / kCapRatio;
  const titleTop = geo.titleCentreY + L.titleCapPx / 2 - kBaselineRatio * titlePx;
  const titleW = (wordmarkOutline.width / 1000) * titlePx;

  return (
    <div className="qv-card" style={{ position: "absolute", inset: 0 }}>
      <CardBackground x={L.reveal} y={L.reveal} width={L.cardW} height={L.cardH} topRuleY={geo.topRule} bottomRuleY={geo.bottomRule} />

      {advancedOpen ? <AdvancedPanel /> : <MainKnobs geo={geo} heroScale={L.heroScale} />}

      <div
        className="qv-header"
        style={{ position: "absolute", left: 0, top: 0, width: stageW, height: geo.topRule, cursor: "pointer", zIndex: 2 }}
        onClick={() => setAboutOpen(true)}
      >
        <div style={{ position: "absolute", left: geo.centreX - titleW / 2, top: titleTop, color: kColours.ivory, lineHeight: 0 }}>
          <Wordmark outline={wordmarkOutline} px={titlePx} />
        </div>
      </div>

      <div
        className="qv-text11 qv-version"
        style={{ position: "absolute", left: geo.footerLeft, top: geo.footerY - 7, height: 14, lineHeight: "14px", color: kColours.ivory, cursor: "default", userSelect: "none" }}
        onClick={(e) => {
          if (e.shiftKey) sendProblemReport(advancedOpen ? "advanced" : undefined);
        }}
      >
        {`v${version}`}
      </div>

      <button
        type="button"
        className="qv-text11 qv-advanced-button"
        data-qv-control="advanced"
        aria-pressed={advancedOpen}
        style={{ position: "absolute", right: stageW - geo.footerRight, top: geo.footerY - 7, height: 14, lineHeight: "14px", color: advancedOpen ? kColours.accent : kColours.grey }}
        onClick={() => setAdvancedOpen((open) => !open)}
      >
        ADVANCED
      </button>

      <button
        type="button"
        className="qv-logo-button"
        aria-label="About THE NIMBRA"
        style={{ position: "absolute", left: geo.centreX - 88, top: geo.logoCentreY - L.logoPx / 2, width: 176, height: L.logoPx }}
        onClick={() => setAboutOpen(true)}
      >
        <img src={logoUrl} alt="Mirel Tarn" width={176} height={34} draggable={false} style={{ display: "block" }} />
      </button>

      {aboutOpen && <AboutPanel onClose={() => setAboutOpen(false)} version={version} />}
    </div>
  );
}
