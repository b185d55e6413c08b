import { defineConfig } from "vitest/config";

// Page tests in a real Chromium against the built page (scripts/test-webui.sh builds it).
export default defineConfig({
  test: {
    include: ["test/e2e/**/*.e2e.test.js"],
    environment: "node",
    // Waits inside the tests give up after two minutes each (harness.js); a test may hold
    // several, and a busy machine must not fail one on time.
    testTimeout: 600000,
    hookTimeout: 300000,
    fileParallelism: false,
  },
});
