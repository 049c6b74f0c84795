// Browser checks of the page that `korvel view` writes, in headless Chromium driven by
// playwright-core: it loads without console errors, shows every frame and operation, a click on
// an operation brings its frame into view, and the hover text of a frame is the plug-in's bubble.
// Usage: node view_test.mjs KORVEL_BINARY CAPTURE OUTPUT_DIR
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// Without the browser or its driver the checks cannot run: skipped (status 77), not failed.
const SKIP = 77;
let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch {
  console.log("SKIP: playwright-core is not installed (scripts/install-deps installs it)");
  process.exit(SKIP);
}

const [korvel, capture, outputDir] = process.argv.slice(2);
if (!korvel || !capture || !outputDir) {
  console.error("usage: node view_test.mjs KORVEL_BINARY CAPTURE OUTPUT_DIR");
  process.exit(2);
}
mkdirSync(outputDir, { recursive: true });

const run = (...args) => execFileSync(korvel, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });

function findChromium() {
  for (const name of [process.env.CHROMIUM, "chromium", "chromium-browser"]) {
    if (!name) continue;
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {}
  }
  console.log("SKIP: chromium is not on PATH (scripts/install-deps installs it; or set CHROMIUM)");
  process.exit(SKIP);
}

// What the plug-in says, through the program's other outputs.
const page = join(outputDir, "view.html");
run("view", capture, "--quiet", "-o", page);
// Both tables are tab-separated with a header row.
const rows = (text) => text.split("\n").slice(1).filter((l) => l.trim() !== "").map((l) => l.split("\t"));
const frameLines = rows(run("decode", capture, "--quiet", "--frames"));
const listing = run("decode", capture, "--quiet").split("\n");
const operationCount = listing.filter((l) => l.startsWith("[")).length;
// Per frame and line, the plug-in's bubble strings.
const bubbleDump = {};
for (const [frame, line, ...texts] of rows(run("decode", capture, "--quiet", "--bubbles"))) {
  (bubbleDump[frame] ??= {})[line] = texts;
}

let failures = 0;
function check(name, ok, detail) {
  console.log(`${ok ? "ok" : "FAILED"}: ${name}${ok ? "" : " — " + detail}`);
  if (!ok) failures++;
}

const launchArgs = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync"];
const browser = await chromium.launch({ executablePath: findChromium(), args: launchArgs });
try {
  const context = await browser.newContext({ viewport: { width: 1400, height: 420 } });
  // The page must not reach the network for anything.
  const requests = [];
  context.on("request", (request) => { if (!request.url().startsWith("file:")) requests.push(request.url()); });
  const tab = await context.newPage();
  const consoleErrors = [];
  tab.on("console", (message) => { if (message.type() === "error") consoleErrors.push(message.text()); });
  tab.on("pageerror", (error) => consoleErrors.push(String(error)));
  await tab.goto("file://" + page);
  await tab.waitForFunction(() => window.korvelView !== undefined);

  check("no console error", consoleErrors.length === 0, consoleErrors.join("; "));
  check("no network request", requests.length === 0, requests.join(", "));
  const shown = await tab.evaluate(() => ({ frames: window.korvelView.frameCount, ops: window.korvelView.opCount }));
  check("frame count", shown.frames === frameLines.length, `${shown.frames} != ${frameLines.length}`);
  check("operation count", shown.ops === operationCount, `${shown.ops} != ${operationCount}`);
  await tab.screenshot({ path: join(outputDir, "view.png") });

  // A click on an operation in the middle of the list scrolls the waveform to its frame.
  const opIndex = Math.floor(operationCount / 2);
  await tab.evaluate((i) => { document.getElementById("ops").scrollTop = i * 20; }, opIndex);
  await tab.waitForSelector(`.op[data-op="${opIndex}"]`);
  await tab.click(`.op[data-op="${opIndex}"]`);
  const afterClick = await tab.evaluate((i) => {
    const k = window.korvelView.operationFrame(i);
    const x = window.korvelView.frameCenterX(k);
    const canvas = document.getElementById("wave");
    return { frame: k, x, width: canvas.clientWidth, selected: window.korvelView.view.selectedFrame };
  }, opIndex);
  check("click scrolls to the operation's frame",
        afterClick.selected === afterClick.frame && afterClick.x > 0 && afterClick.x < afterClick.width,
        JSON.stringify(afterClick));

  // Hover over that frame's bubble on each bubble line: the tooltip holds the plug-in's texts.
  const bubbleLines = await tab.evaluate(() => window.korvelView.bubbleLines());
  for (let b = 0; b < bubbleLines.length; b++) {
    const point = await tab.evaluate(([k, line]) => ({ x: window.korvelView.frameCenterX(k),
                                                        y: window.korvelView.bubbleRowY(line) }),
                                     [afterClick.frame, b]);
    const box = await tab.locator("#wave").boundingBox();
    await tab.mouse.move(box.x + point.x, box.y + point.y);
    const tip = await tab.evaluate(() => { const t = document.getElementById("tip");
                                           return { text: t.textContent, frame: t.dataset.frame, shown: t.style.display }; });
    const role = bubbleLines[b].split(" ")[0];
    const expected = (bubbleDump[afterClick.frame] || {})[role];
    const ok = tip.shown === "block" && Number(tip.frame) === afterClick.frame && expected !== undefined &&
               expected.every((text) => tip.text.split("\n").includes(text));
    check(`hover text on ${role}`, ok, JSON.stringify({ tip, expected }));
  }
  await tab.screenshot({ path: join(outputDir, "view-zoomed.png") });

  // The bubble of the chosen frame holds text at this zoom; zoomed out to the whole capture,
  // frames a few pixels wide show only ticks.
  const zoomedChoice = await tab.evaluate((k) => window.korvelView.bubbleChoice(0, k), afterClick.frame);
  check("a readable bubble shows text", zoomedChoice === "long" || zoomedChoice === "short", zoomedChoice);
  await tab.focus("#wave");
  await tab.keyboard.press("Home");
  const fitChoice = await tab.evaluate((k) => window.korvelView.bubbleChoice(0, k), afterClick.frame);
  check("a frame narrower than its texts shows a tick", fitChoice === "tick", fitChoice);
  await tab.evaluate((k) => window.korvelView.scrollToFrame(k), afterClick.frame);

  // Mouse wheel zooms around the pointer and dragging pans.
  const canvasBox = await tab.locator("#wave").boundingBox();
  const beforeWheel = await tab.evaluate(() => ({ ...window.korvelView.view }));
  await tab.mouse.move(canvasBox.x + canvasBox.width / 2, canvasBox.y + 20);
  await tab.mouse.wheel(0, 300);
  await tab.waitForFunction((spp) => window.korvelView.view.spp !== spp, beforeWheel.spp);
  const afterWheel = await tab.evaluate(() => ({ ...window.korvelView.view }));
  check("mouse wheel zooms out", afterWheel.spp > beforeWheel.spp, JSON.stringify({ beforeWheel, afterWheel }));
  await tab.mouse.down();
  await tab.mouse.move(canvasBox.x + canvasBox.width / 2 - 200, canvasBox.y + 20, { steps: 5 });
  await tab.mouse.up();
  const afterDrag = await tab.evaluate(() => ({ ...window.korvelView.view }));
  check("dragging pans", Math.abs(afterDrag.left - (afterWheel.left + 200 * afterWheel.spp)) < afterWheel.spp * 2,
        JSON.stringify({ afterWheel, afterDrag }));

  // Keyboard zoom and pan change the view.
  await tab.focus("#wave");
  const before = await tab.evaluate(() => ({ ...window.korvelView.view }));
  await tab.keyboard.press("-");
  await tab.keyboard.press("ArrowRight");
  const after = await tab.evaluate(() => ({ ...window.korvelView.view }));
  check("keyboard zoom and pan", after.spp > before.spp && after.left !== before.left,
        JSON.stringify({ before, after }));

  // The search box keeps only the matching operations.
  await tab.fill("#search", "FIFO");
  const matches = await tab.evaluate(() => Array.from(document.querySelectorAll(".op")).map((e) => e.textContent));
  const expectedMatches = listing.filter((l) => l.startsWith("[") && l.toLowerCase().includes("fifo")).length;
  check("search filters the operations",
        matches.length > 0 && matches.length <= expectedMatches && matches.every((t) => t.toLowerCase().includes("fifo")),
        JSON.stringify(matches.slice(0, 3)));
} finally {
  await browser.close();
}
writeFileSync(join(outputDir, "view_test.log"), `failures: ${failures}\n`);
console.log(failures === 0 ? "view: all checks passed" : `view: ${failures} check(s) failed`);
process.exit(failures === 0 ? 0 : 1);
