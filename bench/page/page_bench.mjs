// The chart page's cost in Chromium: a year of readings a minute against a day at 10 s, each served
// by the real aerolyn-server over loopback and opened at 1280x800. Prints the first frame (from the
// navigation to the chart's first draw with the detail the page asks for) and a full redraw (the
// median of 30), with the year's figures against the day's, and the bytes the page loads.
// Usage: node bench/page/page_bench.mjs <build folder>
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const build = path.resolve(process.argv[2] || "build");
const appDir = path.join(build, "app");
const sourceDir = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const { chromium } = createRequire(path.join(sourceDir, "package.json"))("playwright-core");
const { copyProgram, launchChromium, localStamp, startServer, stopServer } = await import(
  path.join(sourceDir, "tests/browser/served_program.mjs"));
const day = 86400;

// A program folder whose data file holds readings every step seconds over days, with a spike a week.
function folder(days, step) {
  const dir = copyProgram(appDir, "aerolyn-page-bench-");
  fs.mkdirSync(path.join(dir, "Data"));
  fs.writeFileSync(path.join(dir, "aerolyn-server.ini"), `[CO2 Sensor]\r\nPort=0\r\nDeviceID=co2_sensor\r\nDays=${days}\r\n`);
  const out = fs.openSync(path.join(dir, "Data", "HCData.txt"), "w");
  const now = localStamp();
  let chunk = [], i = 0;
  for (let t = now - days * day + 60; t <= now - step; t += step, i++) {
    const spike = i % Math.round(7 * day / step) < Math.max(1, Math.round(120 / step));
    const co2 = spike ? 2100 : Math.round(700 + 400 * Math.sin((2 * Math.PI * t) / day) + 40 * Math.sin(i / 7));
    chunk.push(`${t};${co2};${(45 + 8 * Math.cos(t / 9000)).toFixed(1)};-67\r\n`);
    if (chunk.length === 10000) { fs.writeSync(out, chunk.join("")); chunk = []; }
  }
  fs.writeSync(out, chunk.join(""));
  fs.closeSync(out);
  return dir;
}

async function measure(browser, days, step) {
  const dir = folder(days, step);
  const server = await startServer(dir);
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    let bytes = 0;
    page.on("requestfinished", async (r) => { try { bytes += (await r.sizes()).responseBodySize; } catch {} });
    // Every draw's moment, from the page's first script on.
    await page.addInitScript(() => {
      window.benchDraws = [];
      const wait = setInterval(() => {
        if (!window.aerolynChart) return;
        clearInterval(wait);
        window.benchDraws.push(performance.now());
        window.aerolynChart.hooks.draw.push(() => window.benchDraws.push(performance.now()));
      }, 1);
    });
    await page.goto(`http://127.0.0.1:${server.port}/HighChart.htm`, { waitUntil: "load" });
    // The first frame the user keeps: the last draw once the page has asked for its detail.
    await page.waitForTimeout(1500);
    const first = await page.evaluate(() => window.benchDraws[window.benchDraws.length - 1]);
    const redraws = await page.evaluate(() => {
      const u = window.aerolynChart;
      // uPlot draws in a microtask queued by the redraw, so one queued after it runs once drawn.
      return new Promise((resolve) => {
        const out = [];
        let i = 0;
        const one = () => {
          if (i === 30) return resolve(out.sort((a, b) => a - b)[15]);
          const t0 = performance.now();
          u.redraw(true, true);
          queueMicrotask(() => { out.push(performance.now() - t0); i++; setTimeout(one, 0); });
        };
        one();
      });
    });
    const points = await page.evaluate(() => window.aerolynChart.data[0].length);
    await context.close();
    return { first, redraw: redraws, bytes, points, page: fs.statSync(path.join(dir, "HighChart.htm")).size };
  } finally {
    await stopServer(server);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const browser = await launchChromium(chromium);
try {
  const dayRun = await measure(browser, 1, 10);
  const yearRun = await measure(browser, 365, 60);
  const show = (name, r) => console.log(`${name}: first frame ${r.first.toFixed(0)} ms, full redraw ${r.redraw.toFixed(1)} ms, ` +
    `${r.points} points drawn, page ${(r.page / 1024).toFixed(0)} KB, ${(r.bytes / 1024).toFixed(0)} KB loaded`);
  show("day at 10 s ", dayRun);
  show("year at 60 s", yearRun);
  console.log(`year / day: full redraw ${(yearRun.redraw / dayRun.redraw).toFixed(2)}x (target 2x), ` +
              `first frame ${(yearRun.first / dayRun.first).toFixed(2)}x (target 1.5x)`);
} finally {
  await browser.close();
}
