// Load and redraw times of pages that `korvel view` wrote, in headless Chromium: how long until
// the page is drawn, and the median time of a redraw at the whole capture, at a middle zoom and
// zoomed on one frame. Given two pages, prints the second's times as ratios of the first's.
// Usage: node bench/view_bench.mjs [--repeat N] PAGE.html [OTHER.html]
// (playwright-core from tests/view, installed by scripts/install-deps)
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { resolve } from "node:path";

const require = createRequire(new URL("../tests/view/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const args = process.argv.slice(2);
let repeat = 3;
if (args[0] === "--repeat") {
  repeat = Number(args[1]);
  args.splice(0, 2);
}
if (args.length < 1 || args.length > 2) {
  console.error("usage: node bench/view_bench.mjs [--repeat N] PAGE.html [OTHER.html]");
  process.exit(2);
}

const chromiumPath = process.env.CHROMIUM ||
  execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"], { encoding: "utf8" }).trim();
const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

// One load of the page and its redraws, in milliseconds. The redraws go through the page's own
// keys and its scripted scroll, which every version of the page has.
async function measure(browser, page) {
  const tab = await (await browser.newContext({ viewport: { width: 1400, height: 700 } })).newPage();
  const started = Date.now();
  await tab.goto("file://" + resolve(page), { timeout: 600000 });
  await tab.waitForFunction(() => window.korvelView !== undefined, null, { timeout: 600000 });
  const load = Date.now() - started;
  const redraw = await tab.evaluate(() => {
    const canvas = document.getElementById("wave");
    const key = (name) => canvas.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true }));
    const k = Math.floor(window.korvelView.frameCount / 2);
    const timed = (action) => {
      const times = [];
      for (let i = 0; i < 15; i++) {
        const t0 = performance.now();
        action(i);
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      return times[7];
    };
    const whole = timed(() => key("Home"));
    window.korvelView.scrollToFrame(k);
    const frame = timed((i) => window.korvelView.scrollToFrame(k + (i % 2)));
    key("Home");
    for (let i = 0; i < 20; i++) key("+");
    const middle = timed((i) => key(i % 2 ? "ArrowLeft" : "ArrowRight"));
    return { whole, middle, frame };
  });
  await tab.context().close();
  return { load, ...redraw };
}

const browser = await chromium.launch({ executablePath: chromiumPath, args: ["--headless", "--disable-gpu"] });
const results = [];
try {
  for (const page of args) {
    const runs = [];
    for (let r = 0; r < repeat; r++) runs.push(await measure(browser, page));
    const summary = {};
    for (const name of Object.keys(runs[0])) summary[name] = median(runs.map((run) => run[name]));
    results.push(summary);
    console.log(`${page}: load ${summary.load} ms; redraw whole ${summary.whole.toFixed(2)} ms, ` +
                `middle ${summary.middle.toFixed(2)} ms, frame ${summary.frame.toFixed(2)} ms ` +
                `(medians of ${repeat})`);
  }
} finally {
  await browser.close();
}
if (results.length === 2) {
  const ratio = (name) => (results[1][name] / Math.max(1e-3, results[0][name])).toFixed(2);
  console.log(`second / first: load ${ratio("load")}, redraw whole ${ratio("whole")}, ` +
              `middle ${ratio("middle")}, frame ${ratio("frame")}`);
}
