import { createContext, useContext } from "react";

export const kVisualTuning = Object.freeze({
  lowImpact: 1,
  highImpact: 1,
  hitStrength: 1,
  hitThreshold: 0.32,
  nebulaCurlScale: 1,
  nebulaDissipation: 0.983,
  nebulaInject: 1.5,
  dprCap: 1,
  bgFpsThrottle: true,
});

const VisualTuningContext = createContext(kVisualTuning);

export function VisualTuningProvider({ children }) {
  return <VisualTuningContext.Provider value={kVisualTuning}>{children}</VisualTuningContext.Provider>;
}

export function useVisualTuning() {
  return useContext(VisualTuningContext);
}
