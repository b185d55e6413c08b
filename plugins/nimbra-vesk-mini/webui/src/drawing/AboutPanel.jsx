import logoUrl from "../assets/qv-lockup-ivory.svg";
import { kAboutLinkQuery, kMakerHomePage, makerLinkText } from "../config.js";
import { kColours } from "../card/colours.js";
import { OverlayDialog } from "./OverlayDialog.jsx";
import { openExternalLink } from "./openExternalLink.js";

const kAboutCardHeight = 258;
const kSentence = {
  margin: 0,
  fontFamily: "Inter, ui-sans-serif, system-ui, sans-serif",
  fontSize: 12,
  letterSpacing: "0.18em",
  textTransform: "uppercase",
  textAlign: "center",
  lineHeight: 1.5,
};

export function AboutPanel({ onClose, version }) {
  const logoHeight = 30;
  return (
    <OverlayDialog closable onClose={onClose} label="About Mirel Tarn" cardHeight={kAboutCardHeight}>
      <img src={logoUrl} alt="Mirel Tarn" height={logoHeight} width={(176 / 34) * logoHeight} draggable={false} style={{ display: "block", marginTop: 30 }} />
      <p className="qv-about-line" style={{ ...kSentence, marginTop: 32, color: kColours.grey }}>
        Enjoying the Nimbra?
      </p>
      <p className="qv-about-line" style={{ ...kSentence, marginTop: 12, color: kColours.grey }}>
        Check out the full version of NIMBRA VESK and more at
      </p>
      <button
        type="button"
        className="qv-about-link"
        style={{ ...kSentence, marginTop: 10, color: kColours.accent, cursor: "pointer" }}
        onClick={() => openExternalLink(`${kMakerHomePage}?${kAboutLinkQuery}`)}
      >
        {makerLinkText()}
      </button>
      <div
        className="qv-about-version"
        style={{ position: "absolute", bottom: 20, left: 0, right: 0, textAlign: "center", fontSize: 10, letterSpacing: "0.18em", color: "rgba(255, 255, 255, 0.35)", fontFamily: "Inter, ui-sans-serif, system-ui, sans-serif" }}
      >
        {version}
      </div>
    </OverlayDialog>
  );
}
