import { useEffect, useRef } from "react";
import { getSliderState } from "../bridge/juce.js";
import { useMeters } from "../bridge/hooks.js";
import { useVisualTuning } from "./VisualTuning.jsx";
import { buildPrograms, buildTarget, deleteTarget, uniformLocations } from "./nebulaGl.js";
import { kDisplayShader, kSimulationShader, kVertexShader } from "./nebulaShaders.js";
import { bandTargets, ease, follow, frameStep, isBassHit, kBandCount, kFieldH, kFieldW, level } from "./nebulaMath.js";

const kReadScale = 2;
const kWriteScale = 0.5;

const kSimulationUniforms = ["uDye", "uTime", "uCurlScale", "uDissipation", "uInject", "uBass", "uBands", "uVortexCentre", "uVortexAmp", "uReadScale", "uWriteScale", "uFrameScale"];
const kDisplayUniforms = ["uDye", "uHigh", "uReadScale", "uDerez", "uCell"];

// Audio-reactive dye field drawn with WebGL2 over the background picture.
export function NebulaBackground({ mode = "layer" }) {
  const canvasRef = useRef(null);
  const meters = useMeters();
  const tuning = useVisualTuning();

  useEffect(() => {
    const canvas = canvasRef.current;
    const gl = canvas.getContext("webgl2", { antialias: false, alpha: true, premultipliedAlpha: true });
    if (!gl) {
      console.warn("[NebulaBackground] WebGL2 unavailable");
      return undefined;
    }

    let programs;
    try {
      programs = buildPrograms(gl, kVertexShader, kSimulationShader, kDisplayShader);
    } catch (err) {
      console.error("[NebulaBackground] setup failed:", err);
      return undefined;
    }

    let targets = null;
    try {
      const a = buildTarget(gl, kFieldW, kFieldH);
      try {
        targets = [a, buildTarget(gl, kFieldW, kFieldH)];
      } catch (err) {
        deleteTarget(gl, a);
        throw err;
      }
    } catch (err) {
      console.error("[NebulaBackground] FBO build failed", err);
    }

    const simU = uniformLocations(gl, programs.simulation, kSimulationUniforms);
    const dispU = uniformLocations(gl, programs.display, kDisplayUniforms);
    const derezState = getSliderState("derez");

    const bands = new Float32Array(kBandCount);
    const bandGoal = new Array(kBandCount);
    let smoothBass = 0;
    let smoothHigh = 0;
    let previousBass = 0;
    const vortex = { x: 0.5, y: 0.5, amp: 0 };
    let derez = 0;
    let lastDrawn = null;
    const start = performance.now();
    let resizePending = true;
    let cell = 2;
    let read = 0;
    let raf = 0;

    const applyResize = () => {
      if (!resizePending) return;
      const r = Math.min(window.devicePixelRatio || 1, tuning.dprCap);
      const rect = canvas.getBoundingClientRect();
      const w = Math.floor(rect.width * r);
      const h = Math.floor(rect.height * r);
      if (canvas.width !== w || canvas.height !== h) {
        canvas.width = w;
        canvas.height = h;
      }
      cell = Math.max(2, Math.round(2 * r));
      resizePending = false;
    };

    const drawQuad = () => {
      gl.bindBuffer(gl.ARRAY_BUFFER, programs.buffer);
      gl.enableVertexAttribArray(0);
      gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
    };

    const frame = (now) => {
      raf = requestAnimationFrame(frame);
      const k = frameStep(now, lastDrawn, tuning.bgFpsThrottle);
      if (k === null) return;
      lastDrawn = now;
      const t = (now - start) / 1000;

      if (!targets) {
        applyResize();
        gl.bindFramebuffer(gl.FRAMEBUFFER, null);
        gl.clearColor(0, 0, 0, 0);
        gl.clear(gl.COLOR_BUFFER_BIT);
        return;
      }

      const m = meters.current;
      bandTargets(m, bandGoal);
      for (let i = 0; i < kBandCount; i++) bands[i] = follow(bands[i], bandGoal[i], 0.18, 0.06, k);

      const b = level(m?.bass);
      const h = level(m?.high);
      smoothBass = follow(smoothBass, b, 0.08, 0.04, k);
      smoothHigh = follow(smoothHigh, h, 0.1, 0.04, k);

      const hit = isBassHit(b, previousBass, k, tuning.hitThreshold);
      previousBass = b;
      if (hit) {
        vortex.x = 0.15 + 0.7 * Math.random();
        vortex.y = 0.15 + 0.7 * Math.random();
        vortex.amp = 0.6 * tuning.hitStrength;
      } else {
        vortex.amp *= 0.94 ** k;
      }

      const src = targets[read];
      const dst = targets[1 - read];

      gl.useProgram(programs.simulation);
      gl.bindFramebuffer(gl.FRAMEBUFFER, dst.framebuffer);
      gl.viewport(0, 0, kFieldW, kFieldH);
      gl.disable(gl.BLEND);
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, src.texture);
      gl.uniform1i(simU.uDye, 0);
      gl.uniform1f(simU.uTime, t);
      gl.uniform1f(simU.uCurlScale, 2 * tuning.nebulaCurlScale);
      gl.uniform1f(simU.uDissipation, tuning.nebulaDissipation);
      gl.uniform1f(simU.uInject, tuning.nebulaInject);
      gl.uniform1f(simU.uBass, smoothBass * tuning.lowImpact);
      gl.uniform1fv(simU.uBands, bands);
      gl.uniform2f(simU.uVortexCentre, vortex.x, vortex.y);
      gl.uniform1f(simU.uVortexAmp, vortex.amp);
      gl.uniform1f(simU.uReadScale, kReadScale);
      gl.uniform1f(simU.uWriteScale, kWriteScale);
      gl.uniform1f(simU.uFrameScale, k);
      drawQuad();

      applyResize();

      const target = Number(derezState.getNormalisedValue());
      const goal = Number.isFinite(target) ? Math.min(1, Math.max(0, target)) : 0;
      derez += (goal - derez) * ease(0.2, k);

      gl.useProgram(programs.display);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.viewport(0, 0, canvas.width, canvas.height);
      gl.clearColor(0, 0, 0, 0);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.bindTexture(gl.TEXTURE_2D, dst.texture);
      gl.uniform1i(dispU.uDye, 0);
      gl.uniform1f(dispU.uHigh, smoothHigh * tuning.highImpact);
      gl.uniform1f(dispU.uReadScale, kReadScale);
      gl.uniform1f(dispU.uDerez, derez);
      gl.uniform1f(dispU.uCell, cell);
      drawQuad();

      read = 1 - read;
    };

    const onResize = () => {
      resizePending = true;
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") {
        cancelAnimationFrame(raf);
        raf = 0;
        lastDrawn = null;
      } else if (!raf) {
        resizePending = true;
        raf = requestAnimationFrame(frame);
      }
    };

    window.addEventListener("resize", onResize);
    document.addEventListener("visibilitychange", onVisibility);
    raf = requestAnimationFrame(frame);

    return () => {
      cancelAnimationFrame(raf);
      window.removeEventListener("resize", onResize);
      document.removeEventListener("visibilitychange", onVisibility);
      if (targets) targets.forEach((tg) => deleteTarget(gl, tg));
      gl.deleteProgram(programs.simulation);
      gl.deleteProgram(programs.display);
      gl.deleteBuffer(programs.buffer);
    };
  }, [meters, tuning]);

  return (
    <canvas
      ref={canvasRef}
      className="qv-nebula"
      data-mode={mode}
      style={{ position: "absolute", inset: 0, width: "100%", height: "100%", display: "block", pointerEvents: "none" }}
    />
  );
}
