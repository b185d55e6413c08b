#!/usr/bin/env node
// Adds up Vitest JSON reports and prints the closing "N passed, N failed" line.
// A missing or unreadable report counts as one failure: a run that did not report did not pass.
import fs from "node:fs";

let passed = 0;
let failed = 0;
let skipped = 0;
for (const file of process.argv.slice(2)) {
  try {
    const r = JSON.parse(fs.readFileSync(file, "utf8"));
    passed += r.numPassedTests || 0;
    failed += (r.numFailedTests || 0) + (r.numRuntimeErrorCount || 0);
    skipped += (r.numPendingTests || 0) + (r.numTodoTests || 0);
    if (r.success === false && !r.numFailedTests) failed += 1;
  } catch {
    console.error(`sum-test-results: no report in ${file}`);
    failed += 1;
  }
}
console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ""}`);
process.exit(failed > 0 ? 1 : 0);
