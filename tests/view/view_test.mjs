// Browser checks of the page that `korvel view` writes, in headless Chromium driven by
// playwright-core: it loads without console errors, shows every frame and operation, a click on
// an operation brings its frame into view, and the hover text of a frame is the plug-in's bubble;
// the details pane holds the listing's field lines, the search covers them and counts, the
// cursors measure, the error keys walk the error frames, the axis reads in fitting units, and
// `?` opens the keyboard help; the radio row has one box per frame of the plug-in's trace, a click
// brings its operations into view with them highlighted, hovering shows its bytes, and the search
// covers the trace; the firmware rules' findings are markers on their operations and lines in
// the details pane.
// Usage: node view_test.mjs KORVEL_BINARY CAPTURE OUTPUT_DIR
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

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
// Each operation line of the listing with its "*" field lines.
// The plug-in's radio trace, as `decode --trace --json` writes it.
const trace = run("decode", capture, "--quiet", "--trace", "--json").split("\n").filter((l) => l.trim()).map((l) => JSON.parse(l));
const traceFrames = trace.filter((record) => record.kind === "frame");
const listed = [];
for (const line of listing) {
  if (line.startsWith("[")) listed.push({ line, fields: [] });
  else if (/^ +\* /.test(line) && listed.length) listed.at(-1).fields.push(line.replace(/^ +\* /, "").trimEnd());
}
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
  const context = await browser.newContext({ viewport: { width: 1400, height: 720 } });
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

  // The search box keeps only the operations that match in their line or their field lines.
  await tab.fill("#search", "FIFO");
  const matches = await tab.evaluate(() => Array.from(document.querySelectorAll(".op")).map((e) => Number(e.dataset.op)));
  const hasFifo = (op) => [op.line, ...op.fields].some((t) => t.toLowerCase().includes("fifo"));
  const expectedMatches = listed.filter(hasFifo).length;
  check("search filters the operations",
        matches.length > 0 && matches.length <= expectedMatches && matches.every((i) => hasFifo(listed[i])),
        JSON.stringify(matches.slice(0, 3)));

  // The details pane: every operation's field lines are the listing's, and a click on an
  // operation shows them.
  const pageFields = await tab.evaluate((n) => Array.from({ length: n }, (_, i) => window.korvelView.operationFields(i)),
                                        operationCount);
  const fieldsDiffer = listed.findIndex((op, i) => JSON.stringify(op.fields) !== JSON.stringify(pageFields[i]));
  check("field lines of every operation are the listing's", fieldsDiffer < 0 && pageFields.length === listed.length,
        fieldsDiffer < 0 ? `${pageFields.length} != ${listed.length}` :
        JSON.stringify({ op: fieldsDiffer, listing: listed[fieldsDiffer]?.fields, page: pageFields[fieldsDiffer] }));
  const withFields = listed.findIndex((op) => op.fields.length > 1);
  await tab.fill("#search", "");
  await tab.evaluate((i) => { document.getElementById("ops").scrollTop = i * 20; }, withFields);
  await tab.click(`.op[data-op="${withFields}"]`);
  const details = await tab.evaluate(() => Array.from(document.querySelectorAll("#details .field")).map((e) => e.textContent));
  check("details pane shows the selected operation's field lines",
        JSON.stringify(details) === JSON.stringify(listed[withFields].fields.map((f) => "* " + f)),
        JSON.stringify({ details, expected: listed[withFields].fields }));

  // Search over field lines: a text only a field line holds finds its operation, with a count.
  const fieldOnly = listed.flatMap((op) => op.fields.flatMap((f) => f.match(/\[[^\]]+\]/g) || []))
                          .map((t) => t.slice(1, -1)).find((t) => t !== "??" &&
                               !listed.some((op) => op.line.toLowerCase().includes(t.toLowerCase())));
  const expectFieldOnly = listed.filter((op) => op.fields.some((f) => f.toLowerCase().includes(fieldOnly.toLowerCase()))).length;
  await tab.fill("#search", fieldOnly);
  const fieldSearch = await tab.evaluate(() => ({ count: document.getElementById("search-count").textContent,
                                                  rows: document.querySelectorAll(".op").length }));
  check(`search finds field lines ("${fieldOnly}") and counts them`,
        fieldSearch.rows === Math.min(expectFieldOnly, fieldSearch.rows) && fieldSearch.rows > 0 &&
        new RegExp(`^matches: ${expectFieldOnly} operations?, 0 trace entries$`).test(fieldSearch.count),
        JSON.stringify({ fieldSearch, expectFieldOnly }));
  await tab.fill("#search", "no such text anywhere");
  const noMatch = await tab.evaluate(() => ({ count: document.getElementById("search-count").textContent,
                                              rows: document.querySelectorAll(".op").length }));
  check("search without a match says so", noMatch.count === "no match" && noMatch.rows === 0, JSON.stringify(noMatch));

  // "?" typed into the search box is text ("[??]" is a listing mark); elsewhere it opens the help.
  await tab.fill("#search", "");
  await tab.focus("#search");
  await tab.keyboard.type("??");
  const typed = await tab.evaluate(() => ({ value: document.getElementById("search").value,
                                            help: getComputedStyle(document.getElementById("keys")).display }));
  check("? in the search box is typed", typed.value === "??" && typed.help === "none", JSON.stringify(typed));
  await tab.keyboard.press("Escape");
  await tab.focus("#wave");
  await tab.keyboard.press("?");
  const help = await tab.evaluate(() => ({ value: document.getElementById("search").value,
                                           help: getComputedStyle(document.getElementById("keys")).display,
                                           text: document.getElementById("keys").textContent }));
  check("? opens the keyboard help, not the search box",
        help.help === "block" && help.value === "" && /next \/ previous error/.test(help.text) && /cursor A/.test(help.text),
        JSON.stringify({ value: help.value, help: help.help }));
  await tab.keyboard.press("Escape");
  const closed = await tab.evaluate(() => getComputedStyle(document.getElementById("keys")).display);
  check("Escape closes the keyboard help", closed === "none", closed);

  // Also with the focus on the page rather than the waveform (after a click in the list).
  await tab.evaluate((i) => { document.getElementById("ops").scrollTop = i * 20; }, withFields);
  await tab.click(`.op[data-op="${withFields}"]`);
  await tab.keyboard.press("?");
  const fromList = await tab.evaluate(() => getComputedStyle(document.getElementById("keys")).display);
  check("? opens the help from the operation list", fromList === "block", fromList);
  await tab.keyboard.press("Escape");

  // A click on a bubble selects its frame's operation and shows that operation's field lines.
  const bubbleOp = listed.findIndex((op, i) => i !== withFields && op.fields.length > 0);
  const bubbleFrame = await tab.evaluate((i) => { const k = window.korvelView.operationFrame(i) + 1;
                                                  window.korvelView.scrollToFrame(k); return k; }, bubbleOp);
  const bubblePoint = await tab.evaluate((k) => ({ x: window.korvelView.frameCenterX(k), y: window.korvelView.bubbleRowY(0) }),
                                         bubbleFrame);
  const waveAt = await tab.locator("#wave").boundingBox();
  await tab.mouse.click(waveAt.x + bubblePoint.x, waveAt.y + bubblePoint.y);
  const bubbleDetails = await tab.evaluate(() => ({ op: window.korvelView.selectedOp(),
    fields: Array.from(document.querySelectorAll("#details .field")).map((e) => e.textContent) }));
  check("a click on a bubble shows its operation's field lines",
        bubbleDetails.op === bubbleOp && JSON.stringify(bubbleDetails.fields) === JSON.stringify(listed[bubbleOp].fields.map((f) => "* " + f)),
        JSON.stringify({ bubbleDetails, expected: listed[bubbleOp].fields }));

  // Two cursors: the readout shows the time between them, and Shift+click moves cursor A.
  await tab.evaluate((k) => window.korvelView.scrollToFrame(k), afterClick.frame);
  const waveBox = await tab.locator("#wave").boundingBox();
  const cursorY = waveBox.y + 25;
  await tab.mouse.move(waveBox.x + 300, cursorY);
  await tab.keyboard.press("a");
  await tab.mouse.move(waveBox.x + 700, cursorY);
  await tab.keyboard.press("b");
  const measured = await tab.evaluate(() => ({ a: window.korvelView.cursors.a, b: window.korvelView.cursors.b,
                                               spp: window.korvelView.view.spp, rate: window.korvelView.sampleRate,
                                               text: document.getElementById("cursors").textContent }));
  const span = (measured.b - measured.a) / measured.rate;
  const shownSpan = /B-A (-?[\d.]+) (s|ms|us|ns)/.exec(measured.text);
  const scale = { s: 1, ms: 1e-3, us: 1e-6, ns: 1e-9 };
  check("cursors A and B show the time between them",
        shownSpan !== null && Math.abs(measured.b - measured.a - 400 * measured.spp) <= 2 &&
        Math.abs(Number(shownSpan[1]) * scale[shownSpan[2]] - span) <= span * 1e-3 &&
        Number(shownSpan[1]) >= 1 && Number(shownSpan[1]) < 1000,
        JSON.stringify({ measured, span }));
  await tab.keyboard.down("Shift");
  await tab.mouse.click(waveBox.x + 500, cursorY);
  await tab.keyboard.up("Shift");
  const shifted = await tab.evaluate(() => ({ ...window.korvelView.cursors, spp: window.korvelView.view.spp }));
  check("Shift+click places cursor A", Math.abs(shifted.a - (measured.a + 200 * measured.spp)) <= 2 && shifted.b === measured.b,
        JSON.stringify({ shifted, measured }));
  await tab.keyboard.press("c");
  const cleared = await tab.evaluate(() => ({ ...window.korvelView.cursors }));
  check("c clears the cursors", cleared.a === null && cleared.b === null, JSON.stringify(cleared));

  // The axis reads in a unit that fits what is shown: never four digits before the point, the
  // unit smaller when zoomed in near the trigger, every label distinct.
  const axisOk = (labels) => labels.length >= 2 && new Set(labels).size === labels.length &&
                             labels.every((l) => /^-?\d+(\.\d+)? (s|ms|us|ns)$/.test(l) && Math.abs(parseFloat(l)) < 1000);
  await tab.keyboard.press("Home");
  const wholeAxis = await tab.evaluate(() => window.korvelView.axisLabels());
  await tab.evaluate((k) => window.korvelView.scrollToFrame(k), afterClick.frame);
  const zoomedAxis = await tab.evaluate(() => window.korvelView.axisLabels());
  await tab.evaluate(() => window.korvelView.scrollToFrame(0));
  const startAxis = await tab.evaluate(() => window.korvelView.axisLabels());
  const unit = (labels) => labels.at(-1).split(" ")[1];
  check("axis units follow the zoom",
        axisOk(wholeAxis) && axisOk(zoomedAxis) && axisOk(startAxis) && unit(wholeAxis) === "ms" &&
        unit(startAxis) === "us",
        JSON.stringify({ wholeAxis, zoomedAxis, startAxis }));

  // The legend names the markers and the error squares in the colours they are drawn in.
  const legend = await tab.evaluate(() => {
    const css = getComputedStyle(document.documentElement);
    const rgb = (hex) => { const el = document.createElement("i"); el.style.color = hex; document.body.appendChild(el);
                           const c = getComputedStyle(el).color; el.remove(); return c; };
    const item = (kind) => document.querySelector(`#legend [data-kind="${kind}"]`);
    const rect = document.getElementById("legend").getBoundingClientRect();
    return { kinds: Array.from(document.querySelectorAll("#legend [data-kind]")).map((e) => e.dataset.kind),
             square: getComputedStyle(item("error-square").querySelector(".swatch")).backgroundColor,
             err: rgb(css.getPropertyValue("--err").trim()),
             text: document.getElementById("legend").textContent.replace(/\s+/g, " "), visible: rect.width > 0 && rect.height > 0 };
  });
  check("legend of markers and error squares",
        legend.visible && ["arrow", "error-square", "error-frame", "cursor"].every((k) => legend.kinds.includes(k)) &&
        legend.square === legend.err && /error square/.test(legend.text) && /sampling edge/.test(legend.text),
        JSON.stringify(legend));
  check("the bundled capture has no errors",
        (await tab.evaluate(() => document.getElementById("error-count").textContent)) === "no errors", "");

  // The radio row: one box per frame of the trace, each over the SPI traffic that made it.
  await tab.fill("#search", "");
  await tab.keyboard.press("Escape");
  const boxes = await tab.evaluate(() => window.korvelView.radioBoxes().map((e) => ({ e, samples: window.korvelView.radioSamples(e),
                                                                                     data: window.korvelView.radioData(e) })));
  check("one radio box per frame of the trace",
        traceFrames.length > 0 && boxes.length === traceFrames.length &&
        boxes.every((box, i) => box.samples[0] === traceFrames[i].sample && box.data === traceFrames[i].data),
        JSON.stringify({ boxes: boxes.length, trace: traceFrames.length }));

  // A click on a box (the tag's answer) selects it, brings the operations that made it into view
  // and highlights them in the list; hovering shows its bytes.
  const answer = boxes.findIndex((box, i) => traceFrames[i].direction === "tag-to-reader");
  await tab.evaluate((e) => window.korvelView.showSamples(...window.korvelView.radioSamples(e)), boxes[answer].e);
  const boxPoint = await tab.evaluate((e) => ({ x: window.korvelView.radioBoxX(e), y: window.korvelView.radioRowY() }), boxes[answer].e);
  const wave = await tab.locator("#wave").boundingBox();
  await tab.mouse.move(wave.x + boxPoint.x, wave.y + boxPoint.y);
  const radioTip = await tab.evaluate(() => { const t = document.getElementById("tip");
                                              return { text: t.textContent, radio: t.dataset.radio, shown: t.style.display }; });
  check("hovering a radio box shows its bytes",
        radioTip.shown === "block" && Number(radioTip.radio) === boxes[answer].e &&
        radioTip.text.includes("bytes: " + traceFrames[answer].data) && radioTip.text.includes(traceFrames[answer].text),
        JSON.stringify({ radioTip, expected: traceFrames[answer].data }));
  await tab.mouse.click(wave.x + boxPoint.x, wave.y + boxPoint.y);
  const clicked = await tab.evaluate((e) => {
    const v = window.korvelView, [a, b] = v.radioSamples(e), width = document.getElementById("wave").clientWidth;
    const inSpan = [];
    for (let i = 0; i < v.opCount; i++) {
      const [first] = v.frameSamples(v.operationFrame(i));
      if (first >= a && first <= b) inSpan.push({ i, x: v.frameCenterX(v.operationFrame(i)) });
    }
    return { selected: v.selectedRadio(), inSpan, width,
             linkedRows: Array.from(document.querySelectorAll("#ops .op.linked")).map((el) => Number(el.dataset.op)),
             traceRow: document.querySelector("#trace .op.selected")?.dataset.entry,
             details: document.getElementById("details").textContent };
  }, boxes[answer].e);
  check("a click on a radio box brings its operations into view, highlighted",
        clicked.selected === boxes[answer].e && clicked.inSpan.length > 0 &&
        clicked.inSpan.every((op) => op.x > 96 && op.x < clicked.width) &&
        clicked.inSpan.every((op) => clicked.linkedRows.includes(op.i)) &&
        Number(clicked.traceRow) === boxes[answer].e && clicked.details.includes(traceFrames[answer].data),
        JSON.stringify(clicked));
  await tab.screenshot({ path: join(outputDir, "view-radio.png") });

  // A click on an operation highlights the radio frame it belongs to; a click on a trace row
  // brings that frame into view.
  await tab.click(`#ops .op[data-op="${clicked.inSpan[0].i}"]`);
  const fromOp = await tab.evaluate(() => window.korvelView.selectedRadio());
  check("an operation lights up its radio frame", fromOp === boxes[answer].e, String(fromOp));
  const request = boxes.findIndex((box, i) => traceFrames[i].direction === "reader-to-tag");
  await tab.keyboard.press("Home");
  await tab.click(`#trace .op[data-entry="${boxes[request].e}"]`);
  const fromTrace = await tab.evaluate((e) => ({ selected: window.korvelView.selectedRadio(), x: window.korvelView.radioBoxX(e),
                                                 width: document.getElementById("wave").clientWidth }), boxes[request].e);
  check("a click in the trace list brings its frame into view",
        fromTrace.selected === boxes[request].e && fromTrace.x > 96 && fromTrace.x < fromTrace.width, JSON.stringify(fromTrace));

  // The search covers the trace: a UID finds its frame.
  const uid = traceFrames.map((f) => f.fields?.uid).find(Boolean);
  const uidMatches = trace.filter((record) => record.text.includes(uid) || record.data.includes(uid)).length;
  await tab.fill("#search", uid);
  const uidSearch = await tab.evaluate(() => ({ rows: Array.from(document.querySelectorAll("#trace .op")).map((el) => el.textContent),
                                                count: document.getElementById("search-count").textContent }));
  check(`search finds the UID ${uid} in the trace`,
        uid !== undefined && uidSearch.rows.length === uidMatches && uidSearch.rows.every((t) => t.includes(uid)) &&
        uidSearch.count.endsWith(`${uidMatches} trace entr${uidMatches === 1 ? "y" : "ies"}`),
        JSON.stringify({ uidSearch, uidMatches }));
  await tab.fill("#search", traceFrames[answer].data.split(" ").slice(2, 5).join(" "));
  const byteSearch = await tab.evaluate(() => document.querySelectorAll("#trace .op").length);
  check("search finds a frame by its bytes", byteSearch >= 1, String(byteSearch));
  await tab.fill("#search", "");

  // Errors: decoded with the wrong clock polarity every transaction is an error frame; the header
  // counts them and n / p walk them in order, each brought into the middle of the view.
  const errorPage = join(outputDir, "view-errors.html");
  run("view", capture, "--quiet", "--cpol", "1", "-o", errorPage);
  const errorFrames = rows(run("decode", capture, "--quiet", "--cpol", "1", "--frames"))
      .filter((row) => (parseInt(row[4], 16) & 0x80) !== 0).map((row) => Number(row[0]));
  await tab.goto("file://" + errorPage);
  await tab.waitForFunction(() => window.korvelView !== undefined);
  const header = await tab.evaluate(() => document.getElementById("error-count").textContent);
  check("error count in the header", errorFrames.length > 2 && header === `${errorFrames.length} errors`,
        JSON.stringify({ header, errorFrames: errorFrames.length }));
  await tab.focus("#wave");
  const walked = [];
  for (const key of ["n", "n", "n", "p"]) {
    await tab.keyboard.press(key);
    walked.push(await tab.evaluate(() => {
      const v = window.korvelView, k = v.view.selectedFrame, [first, last] = v.frameSamples(k);
      return { frame: k, current: v.currentError(), inMiddle: Math.abs(v.viewCenter() - (first + last) / 2) <= v.view.spp * 2,
               error: v.isErrorFrame(k), header: document.getElementById("error-count").textContent };
    }));
  }
  const expectedWalk = [0, 1, 2, 1];
  check("n and p walk the errors",
        walked.every((w, i) => w.frame === errorFrames[expectedWalk[i]] && w.current === expectedWalk[i] && w.inMiddle && w.error) &&
        walked[3].header === `error 2 of ${errorFrames.length} errors`,
        JSON.stringify(walked));
  await tab.click("#next-error");
  const byButton = await tab.evaluate(() => window.korvelView.currentError());
  check("the next-error button", byButton === 2, String(byButton));

  // Findings: a capture whose bytes break the chip's rules (another chip's traffic read as the
  // TRF7970A's) shows each finding as a marker on its operation and its message and sources in
  // the details pane; the bundled capture, which breaks none, has no marker and no findings part.
  check("the bundled capture's page holds no findings", !readFileSync(page, "utf8").includes('"lint":{'), page);
  const lintCapture = fileURLToPath(new URL("../data/captures/enc28j60-init-and-ping.vcd", import.meta.url));
  let lintOutput = "";
  try {
    lintOutput = run("lint", lintCapture, "--quiet", "--json");
  } catch (error) {
    if (error.status !== 4) throw error;
    lintOutput = error.stdout;
  }
  const findings = lintOutput.split("\n").filter((l) => l.trim()).map((l) => JSON.parse(l));
  const lintPage = join(outputDir, "view-lint.html");
  run("view", lintCapture, "--quiet", "-o", lintPage);
  await tab.goto("file://" + lintPage);
  await tab.waitForFunction(() => window.korvelView !== undefined);
  const finding = findings[0];
  const rulesOnIt = [...new Set(findings.filter((f) => f.operation === finding.operation).map((f) => f.rule))];
  await tab.evaluate((i) => { document.getElementById("ops").scrollTop = i * 20; }, finding.operation);
  await tab.waitForSelector(`#ops .op[data-op="${finding.operation}"]`);
  const marker = await tab.evaluate((i) => {
    const mark = document.querySelector(`#ops .op[data-op="${i}"] .lint`);
    return mark ? { text: mark.textContent, error: mark.classList.contains("error") } : null;
  }, finding.operation);
  check("a finding is a marker on its operation in the list",
        findings.length > 0 && marker !== null && marker.text === `[lint: ${rulesOnIt.join(", ")}] ` &&
        marker.error === findings.some((f) => f.operation === finding.operation && f.severity === "error"),
        JSON.stringify({ marker, finding }));
  const unmarked = await tab.evaluate((marked) => Array.from(document.querySelectorAll("#ops .op"))
      .filter((el) => (el.querySelector(".lint") !== null) !== marked.includes(Number(el.dataset.op))).length,
      findings.map((f) => f.operation));
  check("only the operations with findings carry a marker", unmarked === 0, String(unmarked));
  await tab.click(`#ops .op[data-op="${finding.operation}"]`);
  const lintDetails = await tab.evaluate(() => Array.from(document.querySelectorAll("#details div")).map((e) => e.textContent));
  check("the details pane shows the operation's findings with their sources",
        lintDetails.includes(`lint ${finding.severity} ${finding.rule}: ${finding.message}`) &&
        lintDetails.includes(`reference: ${finding.reference}`),
        JSON.stringify({ lintDetails, finding }));

  // Operations cut short are errors as the summary counts them: the header counts them and
  // names how many there are. A real capture of a reader that ends transactions early has some.
  const cutPage = join(outputDir, "view-cut-short.html");
  const cutCapture = join(dirname(dirname(capture)), "tests/data/captures",
                          "HydraBus_v1_HydraNFC_Shield_v2_ST25R3916_Read_UID_ISO15693_NFC-V.vcd");
  run("view", cutCapture, "--quiet", "-o", cutPage);
  const cutErrors = rows(run("decode", cutCapture, "--quiet", "--frames"))
      .filter((row) => (parseInt(row[4], 16) & 0x80) !== 0).length;
  const cutCount = (run("decode", cutCapture, "--quiet", "--json").match(/"cut_short":true/g) || []).length;
  await tab.goto("file://" + cutPage);
  await tab.waitForFunction(() => window.korvelView !== undefined);
  const cutHeader = await tab.evaluate(() => document.getElementById("error-count").textContent);
  check("operations cut short counted in the header",
        cutCount > 1 && cutHeader === `${cutErrors + cutCount} errors (${cutCount} operations cut short)`,
        JSON.stringify({ cutHeader, cutErrors, cutCount }));
} finally {
  await browser.close();
}
writeFileSync(join(outputDir, "view_test.log"), `failures: ${failures}\n`);
console.log(failures === 0 ? "view: all checks passed" : `view: ${failures} check(s) failed`);
process.exit(failures === 0 ? 0 : 1);
