// The chart page in a real browser: aerolyn-server on loopback serves a program folder with a few
// days of readings; headless Chromium opens the page over HTTP and as a file, as the window's view
// does. No console errors, the canvas drawn, both series with the expected points, the titles shown,
// a new reading followed in place; an empty data window still gives a chart. Saves a screenshot.
import { spawn } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import assert from "node:assert/strict";

const appDir = process.env.AEROLYN_APP_DIR;
const sourceDir = process.env.AEROLYN_SOURCE_DIR;
const shotDir = process.env.AEROLYN_SCREENSHOT_DIR;
assert.ok(appDir && sourceDir && shotDir, "AEROLYN_APP_DIR, AEROLYN_SOURCE_DIR and AEROLYN_SCREENSHOT_DIR must be set");
const { chromium } = createRequire(path.join(sourceDir, "package.json"))("playwright-core");

const day = 86400;
const title = 'Office <b>"air"</b> & </script><script>window.injected=1</script>';
const leftTitle = "CO2 (ppm)";
const rightTitle = "Humidity %";

function findOnPath(name) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    const p = path.join(dir, name);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch {}
  }
  throw new Error(`${name} not found on PATH`);
}

// Local wall-clock time taken as UTC, as the program stamps its readings.
function localStamp() {
  const now = new Date();
  return Math.floor(now.getTime() / 1000) - now.getTimezoneOffset() * 60;
}

// The program's rule for which lines are plotted, for data of rising stamps.
function plottedCount(stamps, days) {
  const n = stamps.length;
  if (n <= 1) return 0;
  const first = stamps[0], last = stamps[n - 1];
  let shown = Math.min(days, Math.trunc((last - first) / day));
  if (shown === 0) shown = 1;
  const start = last - shown * day;
  const k = stamps.slice(0, n - 1).findIndex((s) => s >= start);
  return k < 0 ? 1 : n - (k + 1);
}

function makeProgramFolder(chartTitle = title) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "aerolyn-browser-"));
  fs.copyFileSync(path.join(appDir, "aerolyn-server"), path.join(dir, "aerolyn-server"));
  fs.chmodSync(path.join(dir, "aerolyn-server"), 0o755);
  fs.copyFileSync(path.join(appDir, "HighChart-template.htm"), path.join(dir, "HighChart-template.htm"));
  fs.cpSync(path.join(appDir, "js"), path.join(dir, "js"), { recursive: true });
  fs.mkdirSync(path.join(dir, "Data"));
  fs.writeFileSync(path.join(dir, "aerolyn-server.ini"),
    ["[CO2 Sensor]", "Port=0", "DeviceID=co2_sensor", "Days=3", `Chart Title=${chartTitle}`,
     `Left Axis=${leftTitle}`, `Right Axis=${rightTitle}`, ""].join("\r\n"));
  return dir;
}

// Three days of readings every 10 minutes up to a few minutes ago, a gap in each series.
function writeData(dir, stamps) {
  const lines = stamps.map((t, i) => {
    // A leading zero, as a sensor may send it, is read as the decimal number it is.
    const co2 = i === 200 ? "abc" : i === 400 ? "0950" : String(Math.round(700 + 600 * Math.sin(i / 40)));
    const hum = i === 300 ? "n/a" : (45 + 8 * Math.cos(i / 60)).toFixed(1);
    return `${t};${co2};${hum};-67\r\n`;
  });
  fs.writeFileSync(path.join(dir, "Data", "HCData.txt"), lines.join(""));
}

function startServer(dir) {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(dir, "aerolyn-server"), [], { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
    let err = "";
    const timer = setTimeout(() => reject(new Error(`no listening port within 15 s: ${err}`)), 15000);
    child.stderr.on("data", (d) => {
      err += d;
      const m = /listening on [^\s:]+:(\d+)/.exec(err);
      if (m) {
        clearTimeout(timer);
        resolve({ child, port: Number(m[1]) });
      }
    });
    child.on("exit", (code) => reject(new Error(`aerolyn-server ended (${code}): ${err}`)));
  });
}

function stopServer(server) {
  return new Promise((resolve) => {
    if (server.child.exitCode !== null) return resolve();
    server.child.once("exit", resolve);
    server.child.kill("SIGTERM");
  });
}

// Opens the page and checks what every view of it must show.
async function openChart(browser, url, expected) {
  const page = await browser.newPage({ viewport: { width: 855, height: 387 } });
  const errors = [];
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("requestfailed", (r) => {
    const why = r.failure() && r.failure().errorText;
    // Chromium reports a HEAD answered with a length and no body as aborted, though fetch gets it.
    if (r.method() === "HEAD" && why === "net::ERR_ABORTED") return;
    errors.push(`request failed: ${r.method()} ${r.url()} ${why}`);
  });
  await page.goto(url, { waitUntil: "load" });
  await page.waitForFunction(() => window.aerolynChart !== undefined, null, { timeout: 10000 });

  const seen = await page.evaluate(() => {
    const u = window.aerolynChart;
    const canvas = document.querySelector(".uplot canvas");
    const px = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let inked = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 0 && (px[i] < 240 || px[i + 1] < 240 || px[i + 2] < 240)) inked++;
    return {
      left: u.data[1].length, right: u.data[2].length,
      leftNulls: u.data[1].filter((v) => v === null).length,
      rightNulls: u.data[2].filter((v) => v === null).length,
      inked, width: u.width, height: u.height,
      title: document.getElementById("title").textContent,
      docTitle: document.title,
      subtitle: document.getElementById("subtitle").textContent,
      legend: [...document.querySelectorAll(".u-legend .u-label")].map((e) => e.textContent),
      injected: window.injected === 1 || document.querySelectorAll("#head b, #head script").length > 0,
    };
  });
  assert.deepEqual(errors, [], `console errors at ${url}`);
  assert.equal(seen.left, expected.points, "left series points");
  assert.equal(seen.right, expected.points, "right series points");
  assert.equal(seen.leftNulls, expected.nulls, "left gaps");
  assert.equal(seen.rightNulls, expected.nulls, "right gaps");
  assert.ok(seen.inked > 2000, `canvas drawn (${seen.inked} inked pixels)`);
  assert.ok(seen.width >= 800 && seen.height >= 250, `chart fills the view (${seen.width} x ${seen.height})`);
  const wanted = expected.title ?? title;
  assert.equal(seen.title, wanted);
  assert.equal(seen.docTitle, wanted);
  assert.equal(seen.subtitle, expected.subtitle);
  assert.ok(seen.legend.includes(leftTitle) && seen.legend.includes(rightTitle), `legend: ${seen.legend}`);
  assert.equal(seen.injected, false, "a title must not add markup or run script");
  return { page, errors };
}

async function main() {
  const dir = makeProgramFolder();
  const browser = await chromium.launch({
    executablePath: findOnPath("chromium"),
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync",
           ...(process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [])],
  });
  let server = null;
  try {
    const end = localStamp() - 300;
    const stamps = [];
    for (let t = end - 3 * day + 600; t <= end; t += 600) stamps.push(t);
    writeData(dir, stamps);
    server = await startServer(dir);
    const base = `http://127.0.0.1:${server.port}`;
    const points = plottedCount(stamps, 3);
    const expected = { points, nulls: 0, subtitle: "Chart for 2 days" };
    // Lines 200 and 300 carry the gaps; both lie inside the last two days.
    expected.nulls = 1;

    const { page, errors } = await openChart(browser, `${base}/HighChart.htm`, expected);
    const zeroLed = await page.evaluate((t) => {
      const u = window.aerolynChart;
      return u.data[1][u.data[0].indexOf(Math.floor(t / 60) * 60)];  // seconds are not plotted
    }, stamps[400]);
    assert.equal(zeroLed, 950, "0950 is plotted as 950");

    // A window resize refits the chart.
    await page.setViewportSize({ width: 1200, height: 600 });
    await page.waitForFunction(() => window.aerolynChart.width >= 1150, null, { timeout: 5000 });

    // A new reading: the page follows it without a reload.
    await page.evaluate(() => { window.notReloaded = true; });
    const res = await fetch(`${base}/HighChart.htm?id=co2_sensor&leftaxis=950&rightaxis=47.5&rssi=-61`);
    assert.equal(res.status, 200, "the reading is taken");
    await res.arrayBuffer();
    const data = fs.readFileSync(path.join(dir, "Data", "HCData.txt"), "latin1").split("\r\n").filter(Boolean);
    assert.equal(data.length, stamps.length + 1, "the reading is stored");
    const newStamp = Number(data[data.length - 1].split(";")[0]);
    const after = plottedCount([...stamps, newStamp], 3);
    await page.evaluate(() => window.aerolynRefresh());
    await page.waitForFunction(
      (n) => window.aerolynChart.data[1].length === n && window.aerolynChart.data[1][n - 1] === 950, after,
      { timeout: 10000 });
    const followed = await page.evaluate(() => ({
      kept: window.notReloaded === true, rssi: document.getElementById("rssi").textContent }));
    assert.ok(followed.kept, "followed in place, not reloaded");
    assert.equal(followed.rssi, "Signal -61 dBm");
    assert.deepEqual(errors, [], "console errors while following");
    await page.close();

    // The page as a file, the way the program's own view loads it.
    const fileView = await openChart(browser, `file://${path.join(dir, "HighChart.htm")}`,
      { points: after, nulls: 1, subtitle: "Chart for 2 days" });
    await fileView.page.close();

    // No plotted points: an empty chart with its titles, no error.
    await stopServer(server);
    writeData(dir, [end]);
    server = await startServer(dir);
    const empty = await openChart(browser, `http://127.0.0.1:${server.port}/HighChart.htm`,
      { points: 0, nulls: 0, subtitle: "Chart for <1 day" });
    await empty.page.close();
    await stopServer(server);
    server = null;

    // The picture for the README: an ordinary title, a phone-sized and a desktop-sized view.
    const shotFolder = makeProgramFolder("Living room air");
    try {
      writeData(shotFolder, stamps);
      server = await startServer(shotFolder);
      const shown = await openChart(browser, `http://127.0.0.1:${server.port}/HighChart.htm`,
        { points, nulls: 1, subtitle: "Chart for 2 days", title: "Living room air" });
      fs.mkdirSync(shotDir, { recursive: true });
      await shown.page.screenshot({ path: path.join(shotDir, "chart-page.png") });
      await shown.page.close();
    } finally {
      if (server) await stopServer(server);
      server = null;
      fs.rmSync(shotFolder, { recursive: true, force: true });
    }
    console.log(`chart page checked: ${points} points, then ${after} after a reading; screenshot in ${shotDir}`);
  } finally {
    if (server) await stopServer(server);
    await browser.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
