import { useEffect } from "react";
import { emitToBackend, readInitialisationData } from "../bridge/juce.js";
import { designSizeOf, useMiniLayout } from "./MiniLayout.jsx";
import { ScaledStage } from "./ScaledStage.jsx";
import { ResizeCorner } from "./ResizeCorner.jsx";
import { MiniCard } from "../card/MiniCard.jsx";
import { BackgroundStack } from "../background/BackgroundStack.jsx";

export function AppRoot() {
  const layout = useMiniLayout();
  const size = designSizeOf(layout);

  useEffect(() => {
    emitToBackend(
      "logDpr",
      JSON.stringify({
        dpr: window.devicePixelRatio,
        screenW: window.screen.width,
        screenH: window.screen.height,
        innerW: window.innerWidth,
        innerH: window.innerHeight,
        systemDpr: readInitialisationData("systemDpr"),
      })
    );
  }, []);

  return (
    <>
      <ScaledStage
        width={size.w}
        height={size.h}
        background={
          <div style={{ position: "absolute", inset: 0, width: size.w, height: size.h, background: "var(--bg)" }}>
            <BackgroundStack />
          </div>
        }
      >
        <MiniCard />
      </ScaledStage>
      <ResizeCorner />
    </>
  );
}
