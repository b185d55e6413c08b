import { defineConfig } from "vitest/config";

// Page tests in a real Chromium against the built page (scripts/test-webui.sh builds it).
export default defineConfig({
  test: {
    include: ["test/e2e/**/*.e2e.test.js"],
    environment: "node",
    testTimeout: 60000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
});
