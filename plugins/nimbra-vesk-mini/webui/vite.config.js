import { defineConfig } from "vite";

// The page is served from a zip inside the plug-in under an arbitrary root, so every
// reference is relative (base "./") and the file names are the ones the archive lists.
export default defineConfig({
  base: "./",
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
    rollupOptions: {
      // The frontend library evaluates an Android user script with eval; nothing to fix here.
      onwarn(warning, warn) {
        if (warning.code === "EVAL" && String(warning.id).includes("juce-framework-frontend-mirror")) return;
        warn(warning);
      },
      output: {
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: (info) => {
          const name = info.names?.[0] ?? info.name ?? "";
          return name.endsWith(".css") ? "assets/style-[hash][extname]" : "assets/[name]-[hash][extname]";
        },
      },
    },
  },
  test: {
    include: ["test/unit/**/*.test.{js,jsx}"],
    environment: "node",
    // generous, so a busy machine fails no test on time
    testTimeout: 120000,
    hookTimeout: 120000,
  },
});
