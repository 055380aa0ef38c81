// The chart page in a real browser: aerolyn-server on loopback serves program folders with data
// files of several shapes (one reading, readings within a minute, an outage, stale data, a year);
// headless Chromium opens each page at desktop (1280x800) and phone (390x844) size and checks what
// a user would see: the latest values and their time, a warning once readings stopped (also while
// the page stays open), a gap where readings stopped, time labels that say something, range
// buttons, zoom and reset, a tap for values, nothing cut off, dark mode, the CSV download, a new
// reading followed in place, and the page opened as a file (also from a template that names only
// the main script). Screenshots go beside the test output; it reports how long Chromium takes to
// draw the year.
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import assert from "node:assert/strict";
import { lowContrast } from "./legibility.mjs";
import { copyProgram, launchChromium, localStamp, startServer, stopServer } from "./served_program.mjs";

const appDir = process.env.AEROLYN_APP_DIR;
const sourceDir = process.env.AEROLYN_SOURCE_DIR;
const shotDir = process.env.AEROLYN_SCREENSHOT_DIR;
assert.ok(appDir && sourceDir && shotDir, "AEROLYN_APP_DIR, AEROLYN_SOURCE_DIR and AEROLYN_SCREENSHOT_DIR must be set");
const { chromium } = createRequire(path.join(sourceDir, "package.json"))("playwright-core");

const day = 86400;
// The titles as the owner typed them, shown as text: markup, quotes, "\" and a placeholder's name.
const title = 'Office <b>"air"</b> & \\ %%DAYS%% </script><script>window.injected=1</script>';
const leftTitle = "CO<sub>2</sub> 'ppm'";
const rightTitle = "Humidity %";
const sizes = { desktop: { width: 1280, height: 800 }, phone: { width: 390, height: 844 } };

function makeProgramFolder(days, chartTitle = title) {
  const dir = copyProgram(appDir, "aerolyn-browser-");
  fs.mkdirSync(path.join(dir, "Data"));
  fs.writeFileSync(path.join(dir, "aerolyn-server.ini"),
    ["[CO2 Sensor]", "Port=0", "DeviceID=co2_sensor", `Days=${days}`, `Chart Title=${chartTitle}`,
     `Left Axis=${leftTitle}`, `Right Axis=${rightTitle}`, ""].join("\r\n"));
  return dir;
}

// One line per reading; co2 and hum give the values of reading i.
function writeData(dir, stamps, co2 = (i) => Math.round(700 + 600 * Math.sin(i / 40)),
                   hum = (i) => (45 + 8 * Math.cos(i / 60)).toFixed(1)) {
  const out = fs.openSync(path.join(dir, "Data", "HCData.txt"), "w");
  let chunk = [];
  stamps.forEach((t, i) => {
    chunk.push(`${t};${co2(i)};${hum(i)};-67\r\n`);
    if (chunk.length === 10000) { fs.writeSync(out, chunk.join("")); chunk = []; }
  });
  fs.writeSync(out, chunk.join(""));
  fs.closeSync(out);
}

// What the test is doing, for the failure's message.
let doing = "starting", dataLabel = "";

// A program folder with this data, served while fn runs.
async function served(days, stamps, values, fn, chartTitle) {
  dataLabel = `${stamps.length} readings, Days=${days}`;
  doing = `starting the server on ${dataLabel}`;
  const dir = makeProgramFolder(days, chartTitle);
  writeData(dir, stamps, ...values);
  const server = await startServer(dir);
  try {
    return await fn(`http://127.0.0.1:${server.port}`, dir);
  } finally {
    await stopServer(server);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// A connection the kernel reset (the machine's TCP memory ran out under other loads) is no fault of
// the page: such a load is tried once more, anything else fails at once.
async function open(browser, url, size, options = {}) {
  try {
    return await openOnce(browser, url, size, options);
  } catch (e) {
    if (!/ERR_CONNECTION_RESET/.test(e.message)) throw e;
    console.log(`retried after a connection reset: ${url} at ${size} size`);
    return openOnce(browser, url, size, options);
  }
}

async function openOnce(browser, url, size, options = {}) {
  doing = `${dataLabel}: ${url} at ${size} size${options.dark ? ", dark" : ""}`;
  const context = await browser.newContext({ viewport: sizes[size], hasTouch: size === "phone", isMobile: false,
                                             colorScheme: options.dark ? "dark" : "light", acceptDownloads: true });
  const page = await context.newPage();
  const errors = [];
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("requestfailed", (r) => {
    const why = r.failure() && r.failure().errorText;
    // Chromium reports a HEAD answered with a length and no body as aborted, though fetch gets it.
    if (r.method() === "HEAD" && why === "net::ERR_ABORTED") return;
    // A reload cancels the detail the page was still waiting for.
    if (why === "net::ERR_ABORTED" && /\/chart-data\?/.test(r.url())) return;
    errors.push(`request failed: ${r.method()} ${r.url()} ${why}`);
  });
  // Requests still open, for the message when a load never ends.
  const pending = new Set();
  page.on("request", (r) => pending.add(r));
  page.on("requestfinished", (r) => pending.delete(r));
  page.on("requestfailed", (r) => pending.delete(r));
  if (options.clock) await page.clock.install();
  const t0 = Date.now();
  try {
    await page.goto(url, { waitUntil: "load" });
    await page.waitForFunction(() => window.aerolynChart !== undefined, null, { timeout: 20000 });
  } catch (e) {
    await context.close();
    throw new Error(`${e.message}\nwhat the page reported meanwhile: ${JSON.stringify(errors)}; still open: ` +
      JSON.stringify([...pending].map((r) => `${r.method()} ${r.url()}`)), { cause: e });
  }
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const drawMs = Date.now() - t0;
  return { page, context, errors, drawMs };
}

// What the page shows, read from the page itself.
function look(page) {
  return page.evaluate(() => {
    const u = window.aerolynChart;
    const canvas = document.querySelector(".uplot canvas");
    const px = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let inked = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 0) inked++;
    const box = (sel) => { const e = document.querySelector(sel); if (!e || e.hidden) return null; const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
    const xs = u.data[0];
    const breaks = xs.filter((x, i) => u.data[1][i] === null && u.data[2][i] === null).length;
    const shownMin = u.scales.x.min, shownMax = u.scales.x.max;
    return {
      points: u.data[1].filter((v) => v !== null).length,
      breaks, span: shownMax - shownMin, inked, width: u.width, height: u.height,
      labels: (u.axes[0]._values || []).map(String),
      title: document.getElementById("title").textContent, docTitle: document.title,
      subtitle: document.getElementById("subtitle").textContent,
      latest: document.getElementById("latest").textContent,
      latestClass: document.getElementById("latest").className,
      stale: document.getElementById("stale").hidden ? null : document.getElementById("stale").textContent,
      ranges: [...document.querySelectorAll("#ranges button")].map((b) => b.textContent),
      reset: !document.getElementById("reset").hidden,
      legend: document.getElementById("legend").textContent.replace(/\s+/g, " ").trim(),
      background: getComputedStyle(document.body).backgroundColor,
      injected: window.injected === 1 || document.querySelectorAll("#head b, #head sub, #head script").length > 0,
      boxes: ["#head", "#latest", "#controls", "#csv", "#chart", ".uplot", "#tip"].map((s) => [s, box(s)]),
      viewport: { width: innerWidth, height: innerHeight },
    };
  });
}

// What is drawn in the x range on screen: readings (points without a band) and buckets, the widest
// step between neighbouring points in CSS pixels (across a break not counted), the breaks, and
// the highest value a band reaches.
function drawn(page) {
  return page.evaluate(() => {
    const u = window.aerolynChart, d = u.data, x = u.scales.x;
    let readings = 0, buckets = 0, breaks = 0, step = 0, peak = -Infinity, prev = null;
    for (let i = 0; i < d[0].length; i++) {
      if (d[0][i] < x.min || d[0][i] > x.max) continue;
      if (d[1][i] === null) { breaks++; prev = null; continue; }
      if (d[2][i] === d[3][i]) readings++; else buckets++;
      peak = Math.max(peak, d[2][i]);
      const at = u.valToPos(d[0][i], "x");
      if (prev !== null) step = Math.max(step, at - prev);
      prev = at;
    }
    return { readings, buckets, breaks, step, peak };
  });
}

function expectOnScreen(seen, what) {
  for (const [sel, b] of seen.boxes) {
    if (!b) continue;
    assert.ok(b.left >= -1 && b.top >= -1 && b.right <= seen.viewport.width + 1 && b.bottom <= seen.viewport.height + 1,
      `${what}: ${sel} is on screen (${JSON.stringify(b)} in ${JSON.stringify(seen.viewport)})`);
  }
}

function expectCommon(seen, errors, what, expected = {}) {
  assert.deepEqual(errors, [], `${what}: console errors`);
  assert.ok(seen.inked > 1000, `${what}: canvas drawn (${seen.inked})`);
  assert.ok(seen.width >= seen.viewport.width - 2, `${what}: the chart takes the full width (${seen.width} of ${seen.viewport.width})`);
  assert.ok(seen.height >= 250, `${what}: the chart has height (${seen.height})`);
  assert.equal(seen.title, expected.title ?? title);
  assert.equal(seen.docTitle, expected.title ?? title);
  assert.equal(seen.injected, false, "a title must not add markup or run script");
  assert.ok(seen.legend.includes(leftTitle) && seen.legend.includes(rightTitle), `${what}: legend ${seen.legend}`);
  assert.ok(seen.legend.endsWith("lowest to highest"), `${what}: the legend names the band (${seen.legend})`);
  assert.ok(seen.labels.every((l, i) => i === 0 || l !== seen.labels[i - 1]), `${what}: time labels differ (${seen.labels})`);
  assert.ok(seen.labels.length >= 2, `${what}: a time axis with labels (${seen.labels})`);
  expectOnScreen(seen, what);
}

async function shot(page, name) {
  fs.mkdirSync(shotDir, { recursive: true });
  await page.screenshot({ path: path.join(shotDir, `${name}.png`) });
}

// The values at the point where a tap or the mouse lands, as the tooltip shows them.
async function tipAt(page, size, fraction) {
  const over = await page.locator(".u-over").boundingBox();
  const x = over.x + over.width * fraction, y = over.y + over.height / 2;
  if (size === "phone") await page.touchscreen.tap(x, y);
  else await page.mouse.move(x, y);
  await page.waitForFunction(() => !document.getElementById("tip").hidden, null, { timeout: 15000 });
  return page.evaluate(() => document.getElementById("tip").textContent);
}

// Raw touch points, as a finger drag or a pinch sends them (one session per page keeps the touch).
const sessions = new WeakMap();
async function cdpTouch(page, type, points) {
  if (!sessions.has(page)) sessions.set(page, await page.context().newCDPSession(page));
  await sessions.get(page).send("Input.dispatchTouchEvent", { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
}

async function main() {
  const browser = await launchChromium(chromium);
  const report = [];
  try {
    // Each case takes the time anew, so a slow machine does not age its data.
    let now = localStamp();

    // One reading: a point on an axis of a few minutes, its values at the top.
    await served(3, [now - 60], [() => 812, () => "45.3"], async (base) => {
      for (const size of Object.keys(sizes)) {
        const { page, context, errors } = await open(browser, `${base}/HighChart.htm`, size);
        const seen = await look(page);
        expectCommon(seen, errors, `one reading, ${size}`);
        assert.equal(seen.points, 1, "the one reading is drawn");
        assert.ok(seen.span >= 300 && seen.span <= 3600, `one reading: a few minutes of axis (${seen.span} s)`);
        assert.match(seen.latest, /^812 ppm · 45 % · \d\d:\d\d, (just now|\d min ago)$/);
        assert.match(seen.latestClass, /fair/, "812 ppm is fair");
        assert.equal(seen.stale, null);
        assert.deepEqual(seen.ranges, [], "no range buttons for a single reading");
        await page.waitForLoadState("networkidle");
        assert.equal(await page.$("#rooms-link"), null, "no rooms, no link to them");
        assert.match(await tipAt(page, size, 0.5), /812 ppm\s+45.3 %/);
        assert.deepEqual(await lowContrast(page), [], `one reading, ${size}: every text legible`);
        const buttons = await page.evaluate(() => [...document.querySelectorAll("button")].filter((b) => b.getClientRects().length)
          .map((b) => b.getBoundingClientRect().height));
        if (size === "phone") assert.ok(buttons.every((h) => h >= 44), `buttons a finger can hit (${buttons})`);
        expectOnScreen(await look(page), `one reading, ${size}, values shown`);
        await shot(page, `one-reading-${size}`);
        await context.close();
      }
    });

    // Readings within one minute: each at its own second, labels with seconds.
    now = localStamp();
    const minute = [0, 8, 17, 25, 33, 41, 50].map((s) => now - 55 + s);
    await served(1, minute, [(i) => 500 + 10 * i, () => "40"], async (base) => {
      for (const size of Object.keys(sizes)) {
        const { page, context, errors } = await open(browser, `${base}/HighChart.htm`, size);
        const seen = await look(page);
        expectCommon(seen, errors, `one minute, ${size}`);
        assert.equal(seen.points, minute.length, "every reading of the minute, the first included");
        const xs = await page.evaluate(() => window.aerolynChart.data[0]);
        assert.deepEqual(xs, minute, "whole-second stamps");
        assert.equal(new Set(seen.labels).size, seen.labels.length, `labels within a minute differ (${seen.labels})`);
        assert.match(seen.latestClass, /good/);
        await shot(page, `one-minute-${size}`);
        await context.close();
      }
    });

    // A smooth week at one reading every 5 s: older readings come as buckets, each drawn as a band
    // from its lowest to its highest value with the line through its mean, and the newest, denser
    // than the pixels, are gathered into buckets of the same length; a bucket's tooltip says its
    // span and its lowest, mean and highest values.
    now = localStamp();
    const week = [];
    for (let t = now - 7 * day + 60; t <= now - 5; t += 5) week.push(t);
    const smooth = (i) => Math.round(900 + 400 * Math.sin((2 * Math.PI * i * 5) / day) + 15 * Math.sin(i / 3));
    const moist = (i) => (50 + 10 * Math.cos((2 * Math.PI * i * 5) / day) + 0.6 * Math.sin(i / 2)).toFixed(1);
    await served(7, week, [smooth, moist], async (base) => {
      for (const size of Object.keys(sizes)) {
        const { page, context, errors } = await open(browser, `${base}/HighChart.htm`, size);
        expectCommon(await look(page), errors, `smooth week, ${size}`);
        await page.waitForFunction(() => {
          const d = window.aerolynChart.data;
          return d[0].filter((t, i) => d[1][i] !== null && d[2][i] === d[3][i]).length <= 1;
        }, null, { timeout: 5000 }).catch(() => {});
        const drawn = await page.evaluate(() => {
          const u = window.aerolynChart, d = u.data, out = { buckets: 0, inside: 0, flat: 0, readings: 0, turns: 0,
            bands: u.bands.map((b) => b.series), widths: u.series.map((s) => s.width) };
          let prev = null, dir = 0;
          for (let i = 0; i < d[0].length; i++) {
            if (d[1][i] === null) continue;
            const bucket = d[2][i] !== d[3][i];
            if (bucket) {
              out.buckets++;
              if (d[3][i] < d[1][i] && d[1][i] < d[2][i] && d[6][i] <= d[4][i] && d[4][i] <= d[5][i]) out.inside++;
              // The line through the means turns where the week turns, not at every bucket.
              if (prev !== null && d[1][i] !== prev) {
                const now = Math.sign(d[1][i] - prev);
                if (dir !== 0 && now !== dir) out.turns++;
                dir = now;
              }
              prev = d[1][i];
            } else {
              out.readings++;
              if (d[1][i] === d[2][i] && d[1][i] === d[3][i] && d[4][i] === d[5][i] && d[4][i] === d[6][i]) out.flat++;
            }
          }
          return out;
        });
        assert.deepEqual(drawn.bands, [[2, 3], [5, 6]], "a band for each series, between its highest and lowest");
        assert.deepEqual(drawn.widths.slice(1), [1.5, 0, 0, 1.5, 0, 0], "only the means are drawn as lines");
        assert.ok(drawn.buckets > 500, `the older days as buckets (${drawn.buckets})`);
        assert.equal(drawn.inside, drawn.buckets, "every bucket's mean line lies inside its band, never on an extreme");
        assert.ok(drawn.turns < 60, `the line through the means is smooth (${drawn.turns} turns in ${drawn.buckets} buckets)`);
        // The newest bucket may hold a single reading so far.
        assert.ok(drawn.readings <= 1, `the newest readings are bucketed as the older ones (${drawn.readings} left)`);
        const tip = await tipAt(page, size, 0.3);
        assert.match(tip, /^[A-Z][a-z]{2} \d+ \d\d:\d\d–(\w{3} \d+ )?\d\d:\d\d\d+ ppm mean, lowest \d+, highest \d+[\d.]+ % mean, lowest [\d.]+, highest [\d.]+$/,
          `a bucket's tooltip: ${tip}`);
        await shot(page, `smooth-week-${size}`);
        await context.close();
      }
    });

    // A week at 10 s with three quiet hours. The whole week is drawn at one resolution, a bucket
    // at most a pixel column or two, the newest readings bucketed as the older ones, the quiet
    // hours a break. Dragged into two hours of its buckets: the readings the program sends for them
    // are drawn as soon as they arrive, and the tooltip then reads one of those readings. A range
    // button and a pan get the same detail.
    now = localStamp();
    const week10 = [];
    for (let t = now - 7 * day + 60; t <= now - 10; t += 10) if (t < now - 5 * day || t > now - 5 * day + 3 * 3600) week10.push(t);
    const fine = async (page, what) => {
      // Until the points drawn are of one kind and narrow, or the time is up.
      await page.waitForFunction(() => {
        const u = window.aerolynChart, x = u.scales.x, d = u.data;
        let widest = 0, prev = null, readings = 0, buckets = 0;
        for (let i = 0; i < d[0].length; i++) {
          if (d[0][i] < x.min || d[0][i] > x.max) continue;
          if (d[1][i] === null) { prev = null; continue; }
          if (d[2][i] === d[3][i]) readings++; else buckets++;
          const at = u.valToPos(d[0][i], "x");
          if (prev !== null) widest = Math.max(widest, at - prev);
          prev = at;
        }
        return widest <= 2.5 && (readings === 0 || buckets === 0);
      }, null, { timeout: 5000 }).catch(() => {});
      const seen = await drawn(page);
      assert.ok(seen.step <= 2.5, `${what}: no point drawn wider than about 2 px (${seen.step.toFixed(1)})`);
      return seen;
    };
    await served(7, week10, [smooth, moist], async (base) => {
      const { page, context, errors } = await open(browser, `${base}/HighChart.htm`, "desktop");
      await page.waitForFunction(() => window.aerolynChart.data[0].length > 0, null, { timeout: 5000 });
      const whole = await fine(page, "the week");
      assert.equal(whole.readings, 0, `the week's newest readings are bucketed as the rest (${whole.readings} readings beside ${whole.buckets} buckets)`);
      assert.equal(whole.breaks, 1, "the quiet hours are a break, and the only one");
      const lo = now - 4 * day, hi = lo + 7200;
      const [from, to] = await page.evaluate(([a, b]) => {
        const u = window.aerolynChart;
        window.draws = [];
        u.hooks.draw.push(() => { window.draws.push(performance.now()); });
        return [u.valToPos(a, "x"), u.valToPos(b, "x")];
      }, [lo, hi]);
      const over = await page.locator(".u-over").boundingBox();
      const y = over.y + over.height / 2;
      await page.mouse.move(over.x + from, y);
      await page.mouse.down();
      const answered = page.waitForResponse((r) => r.url().includes("chart-data?") && r.status() === 200);
      await page.mouse.move(over.x + to, y, { steps: 4 });
      await page.mouse.up();
      await answered;
      // A draw follows the answer without anything else happening on the page.
      await page.waitForFunction(() => {
        const got = performance.getEntriesByType("resource").filter((e) => e.name.includes("chart-data?"));
        return got.length > 0 && window.draws.some((t) => t > got[got.length - 1].responseEnd);
      }, null, { timeout: 5000 }).catch(() => assert.fail("no draw after the finer readings arrived"));
      const shown = await page.evaluate(() => {
        const u = window.aerolynChart, x = u.scales.x, d = u.data;
        let readings = 0, buckets = 0;
        for (let i = 0; i < d[0].length; i++) {
          if (d[0][i] < x.min || d[0][i] > x.max || d[1][i] === null) continue;
          if (d[2][i] === d[3][i]) readings++; else buckets++;
        }
        return { readings, buckets, min: x.min, max: x.max };
      });
      const expected = week10.filter((t) => t >= shown.min && t <= shown.max).length;
      assert.equal(shown.buckets, 0, "no bucket left in the dragged range");
      assert.equal(shown.readings, expected, `every reading of the dragged range is drawn (${shown.readings} of ${expected})`);
      assert.ok(expected > 600, `the drag covered about two hours (${expected} readings)`);
      // The tooltip under the pointer that stayed where the drag ended, and one at the middle.
      const months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
      const tipTime = (tip) => {
        const m = /^([A-Z][a-z]{2}) (\d+) (\d\d):(\d\d):(\d\d)/.exec(tip);
        assert.ok(m, `the tooltip names a reading, not a bucket: ${tip}`);
        return Date.UTC(new Date(shown.min * 1000).getUTCFullYear(), months.indexOf(m[1]), +m[2], +m[3], +m[4], +m[5]) / 1000;
      };
      for (const tip of [await page.evaluate(() => document.getElementById("tip").textContent), await tipAt(page, "desktop", 0.5)]) {
        const at = tipTime(tip);
        assert.ok(at >= shown.min && at <= shown.max, `the tooltip reads a point on screen: ${tip}`);
      }
      await page.click('#ranges button[data-span="86400"]');
      const lastDay = await fine(page, "24 h");
      assert.equal(lastDay.breaks, 0, "no false gap in the last day");
      const box = await page.locator(".u-over").boundingBox();
      await page.keyboard.down("Shift");
      await page.mouse.move(box.x + 200, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + 900, box.y + box.height / 2, { steps: 5 });
      await page.mouse.up();
      await page.keyboard.up("Shift");
      const panned = await fine(page, "panned 24 h");
      assert.equal(panned.breaks, 0, "no false gap where the pan's detail meets the rest");
      assert.deepEqual(errors, []);
      await shot(page, "week-dragged-desktop");
      await context.close();
    });

    // A day at 10 s drawn in buckets of a minute: a bucket's tooltip gives its span to the second.
    now = localStamp();
    const day10 = [];
    for (let t = now - day + 60; t <= now - 10; t += 10) day10.push(t);
    await served(1, day10, [smooth, moist], async (base) => {
      const { page, context, errors } = await open(browser, `${base}/HighChart.htm`, "desktop");
      const tip = await tipAt(page, "desktop", 0.3);
      const m = /^[A-Z][a-z]{2} \d+ (\d\d:\d\d:\d\d)–(\d\d:\d\d:\d\d)/.exec(tip);
      assert.ok(m, `a bucket of a minute is labelled with seconds: ${tip}`);
      assert.notEqual(m[1], m[2], `its two ends differ: ${tip}`);
      assert.deepEqual(errors, []);
      await context.close();
    });

    // An outage of 50 minutes in three hours of readings a minute: one break in the line.
    now = localStamp();
    const outage = [];
    for (let t = now - 3 * 3600; t <= now - 60; t += 60) if (t < now - 7200 || t > now - 7200 + 3000) outage.push(t);
    await served(1, outage, [], async (base) => {
      for (const size of Object.keys(sizes)) {
        const { page, context, errors } = await open(browser, `${base}/HighChart.htm`, size);
        const seen = await look(page);
        expectCommon(seen, errors, `outage, ${size}`);
        assert.equal(seen.points, outage.length);
        assert.equal(seen.breaks, 1, "the line breaks where readings stopped, and only there");
        assert.deepEqual(seen.ranges, ["1 h", "all"]);
        // A drag zooms in (a sideways touch drag on the phone), and a reset shows.
        const over = await page.locator(".u-over").boundingBox();
        const y = over.y + over.height / 2;
        if (size === "phone") {
          await cdpTouch(page, "touchStart", [[over.x + 60, y]]);
          await cdpTouch(page, "touchMove", [[over.x + 120, y]]);
          await cdpTouch(page, "touchMove", [[over.x + 200, y]]);
          await cdpTouch(page, "touchEnd", []);
        } else {
          await page.mouse.move(over.x + 100, y);
          await page.mouse.down();
          await page.mouse.move(over.x + 300, y, { steps: 5 });
          await page.mouse.up();
        }
        await page.waitForFunction(() => !document.getElementById("reset").hidden, null, { timeout: 15000 });
        const zoomed = await look(page);
        assert.ok(zoomed.span < seen.span / 2, `${size}: zoomed in (${zoomed.span} of ${seen.span} s)`);
        const where = (l, sel) => JSON.stringify(l.boxes.find(([s]) => s === sel)[1]);
        assert.equal(where(zoomed, "#csv"), where(seen, "#csv"), `${size}: "Reset zoom" moves nothing`);
        assert.equal(where(zoomed, "#chart"), where(seen, "#chart"), `${size}: the chart stays where it was`);
        await shot(page, `outage-zoomed-${size}`);
        await page.click("#reset");
        await page.waitForFunction(() => document.getElementById("reset").hidden, null, { timeout: 15000 });
        assert.equal((await look(page)).span, seen.span, "reset shows the whole window again");
        if (size === "desktop") {
          // The wheel zooms around the pointer; a drag with Shift held pans, keeping the length.
          await page.mouse.move(over.x + over.width / 2, y);
          await page.mouse.wheel(0, -200);
          await page.waitForFunction((s) => window.aerolynChart.scales.x.max - window.aerolynChart.scales.x.min < s * 0.9, seen.span, { timeout: 15000 });
          const wheeled = await page.evaluate(() => ({ min: window.aerolynChart.scales.x.min, max: window.aerolynChart.scales.x.max }));
          await page.keyboard.down("Shift");
          await page.mouse.down();
          await page.mouse.move(over.x + over.width / 2 + 150, y, { steps: 5 });
          await page.mouse.up();
          await page.keyboard.up("Shift");
          const panned = await page.evaluate(() => ({ min: window.aerolynChart.scales.x.min, max: window.aerolynChart.scales.x.max }));
          assert.ok(panned.min < wheeled.min - 60, `Shift-drag pans to earlier readings (${wheeled.min - panned.min} s)`);
          assert.ok(Math.abs((panned.max - panned.min) - (wheeled.max - wheeled.min)) < 1, "a pan keeps the length");
          await page.click("#reset");
        }
        if (size === "phone") {
          // Two fingers pinch apart: zoomed around their middle.
          const mid = over.x + over.width / 2;
          await cdpTouch(page, "touchStart", [[mid - 20, y], [mid + 20, y]]);
          await cdpTouch(page, "touchMove", [[mid - 60, y], [mid + 60, y]]);
          await cdpTouch(page, "touchMove", [[mid - 100, y], [mid + 100, y]]);
          await cdpTouch(page, "touchEnd", []);
          const pinched = await look(page);
          assert.ok(pinched.span < seen.span / 3, `pinch zooms in (${pinched.span} of ${seen.span} s)`);
          assert.ok(pinched.reset, "a reset after a pinch");
        }
        assert.deepEqual(errors, [], `outage, ${size}: console errors`);
        await context.close();
      }
    });

    // Data that ended two days ago, in the light and in the dark; and a page left open while the
    // readings stop.
    now = localStamp();
    const old = [];
    for (let t = now - 5 * day; t <= now - 2 * day; t += 600) old.push(t);
    await served(7, old, [(i) => (i % 50 === 0 ? 1600 : 600)], async (base) => {
      for (const size of Object.keys(sizes)) {
        for (const dark of [false, true]) {
          const { page, context, errors } = await open(browser, `${base}/HighChart.htm`, size, { dark });
          const seen = await look(page);
          expectCommon(seen, errors, `stale, ${size}`);
          assert.match(seen.stale ?? "", /^No reading since .+ \(2 days ago\)$/, `stale warning: ${seen.stale}`);
          assert.match(seen.latest, /2 days ago/);
          // The quiet days show as empty time up to now, and "24 h" is the last day, empty.
          const edge = await page.evaluate(() => window.aerolynChart.scales.x.max);
          assert.ok(edge >= localStamp() - 5, `the axis reaches now (${localStamp() - edge} s short)`);
          await page.click('#ranges button[data-span="86400"]');
          const lastDay = await page.evaluate(() => { const u = window.aerolynChart; return { min: u.scales.x.min, max: u.scales.x.max }; });
          assert.ok(lastDay.min > old[old.length - 1] && lastDay.max >= localStamp() - 5, "the last 24 h hold no reading");
          const note = () => page.evaluate(() => { const e = document.querySelector(".u-over .empty"); return e && !e.hidden ? e.textContent : null; });
          assert.equal(await note(), "No readings in this range", "an empty range says so");
          await page.click('#ranges button[data-span="all"]');
          assert.equal(await note(), null, "and says nothing once readings are drawn");
          await tipAt(page, size, 0.5);
          assert.deepEqual(await lowContrast(page), [], `stale, ${size}, ${dark ? "dark" : "light"}: every text legible`);
          const [r, g, b] = seen.background.match(/\d+/g).map(Number);
          assert.ok(dark ? r + g + b < 150 : r + g + b > 700, `${dark ? "dark" : "light"} page (${seen.background})`);
          await shot(page, `stale-${dark ? "dark" : "light"}-${size}`);
          await context.close();
        }
      }
    });
    now = localStamp();
    await served(1, [now - 120, now - 60], [], async (base) => {
      const { page, context, errors } = await open(browser, `${base}/HighChart.htm`, "phone", { clock: true });
      assert.equal((await look(page)).stale, null, "not stale a minute after a reading");
      await page.clock.fastForward(20 * 60 * 1000);
      await page.waitForFunction(() => !document.getElementById("stale").hidden, null, { timeout: 15000 });
      assert.match((await look(page)).stale, /^No reading since \d\d:\d\d \(2\d min ago\)$/);
      assert.deepEqual(errors, []);
      await context.close();
    });

    // A year of readings a minute, with a one-minute spike: a small page, drawn quickly, the spike
    // still there; the CSV holds every reading of the window.
    now = localStamp();
    const year = [];
    for (let t = now - 366 * day; t <= now - 30; t += 60) year.push(t);
    const yearLast = year[year.length - 1];
    const inWindow = year.filter((t) => t >= yearLast - 365 * day).length;
    const spike = year.length - 200 * 1440;  // 200 days ago: inside the buckets
    await served(365, year, [(i) => (i === spike ? 1600 : 450 + (i % 300)), (i) => 30 + (i % 40)], async (base, dir) => {
      const bytes = fs.statSync(path.join(dir, "HighChart.htm")).size;
      assert.ok(bytes <= 1024 * 1024, `the year's page is at most 1 MB (${bytes})`);
      for (const size of Object.keys(sizes)) {
        const { page, context, errors, drawMs } = await open(browser, `${base}/HighChart.htm`, size);
        const seen = await look(page);
        expectCommon(seen, errors, `year, ${size}`);
        report.push(`year page ${(bytes / 1024).toFixed(0)} KB, ${seen.points} points, drawn at ${size} size in ${drawMs} ms (target < 1000)`);
        assert.deepEqual(seen.ranges, ["1 h", "6 h", "24 h", "7 d", "30 d", "all"]);
        const peak = await page.evaluate(() => Math.max(...window.aerolynChart.data[2].filter((v) => v !== null)));
        assert.equal(peak, 1600, "a one-minute spike reaches its height in the year's view (its bucket's band)");
        // And it shows: the strongest contrast against the page at 1500 ppm, a pixel either side of
        // the spike's moment, is that of a solid mark, not of a faint hairline.
        const contrast = await page.evaluate((t) => {
          const u = window.aerolynChart, canvas = u.ctx.canvas, px = devicePixelRatio;
          const bg = getComputedStyle(document.body).backgroundColor.match(/\d+/g).map(Number);
          const lum = (c) => { const l = c.map((v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }); return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2]; };
          const x = Math.round(u.valToPos(t, "x", true)), y = Math.round(u.valToPos(1500, "left", true));
          const row = u.ctx.getImageData(x - 2 * px, y, 4 * px + 1, 1).data;
          let best = 1;
          for (let i = 0; i < row.length; i += 4) {
            const a = row[i + 3] / 255, c = [0, 1, 2].map((k) => row[i + k] * a + bg[k] * (1 - a));
            const l1 = lum(c), l2 = lum(bg);
            best = Math.max(best, (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05));
          }
          return best;
        }, year[spike]);
        assert.ok(contrast >= 3, `the spike is drawn solid at its height (contrast ${contrast.toFixed(2)}:1)`);
        await shot(page, `year-${size}`);
        await page.click("#ranges button:first-child");
        const hour = await look(page);
        assert.ok(Math.abs(hour.span - 3600 * 1.01) < 2, `1 h range (${hour.span})`);
        assert.equal(new Set(hour.labels).size, hour.labels.length, `1 h labels differ (${hour.labels})`);
        assert.ok(hour.labels.length >= 3, `1 h has its labels (${hour.labels})`);
        // The window's own view loads the page anew after each reading: the range stays chosen.
        await page.reload({ waitUntil: "load" });
        await page.waitForFunction(() => window.aerolynChart && window.aerolynChart.scales.x.min !== null, null, { timeout: 15000 });
        const again = await look(page);
        assert.ok(Math.abs(again.span - 3600 * 1.01) < 2, `1 h kept over a reload (${again.span})`);
        // The time axis reaches the present moment.
        assert.ok(await page.evaluate((t) => window.aerolynChart.scales.x.max >= t, localStamp() - 5), "the hour ends now");
        const iso = (t) => new Date(t * 1000).toISOString().slice(0, 19);
        // "Download CSV" saves the readings on the screen, every one, and names the range.
        const downloaded = async () => {
          const x = await page.evaluate(() => ({ min: Math.ceil(window.aerolynChart.scales.x.min), max: Math.floor(window.aerolynChart.scales.x.max) }));
          const [download] = await Promise.all([page.waitForEvent("download"), page.click("#csv")]);
          const csv = fs.readFileSync(await download.path(), "latin1").split("\r\n").filter(Boolean);
          assert.equal(csv[0], "time,co2 (ppm),humidity (%),signal (dBm)");
          const expected = year.filter((t) => t >= x.min && t <= x.max);
          assert.deepEqual(csv.slice(1).map((l) => l.split(",")[0]), expected.map(iso), "exactly the readings on the screen");
          assert.ok(csv.slice(1).every((l) => l.split(",")[3] === "-67"));
          // Named by the readings it holds, never by a moment past them.
          const name = (t) => iso(t).slice(0, 16).replace("T", "_").replace(":", "-");
          assert.equal(download.suggestedFilename(), `readings-${name(expected[0])}-to-${name(expected[expected.length - 1])}.csv`);
          return expected.length;
        };
        if (size === "desktop") assert.ok(await downloaded() >= 59, "the hour's readings");
        // Zoomed into a day 200 days ago: the program sends that day at the plot's width in place
        // of the page's buckets; the one-minute spike still reaches its height.
        const oldDay = [year[spike] - 12 * 3600, year[spike] + 12 * 3600];
        const [finer] = await Promise.all([
          page.waitForResponse((r) => {
            const q = new URL(r.url()).searchParams;
            return r.url().includes("chart-data?") && r.status() === 200 && +q.get("from") <= oldDay[0] && +q.get("to") >= oldDay[1];
          }),
          page.evaluate(([lo, hi]) => window.aerolynChart.setScale("x", { min: lo, max: hi }), oldDay)]);
        assert.ok(+new URL(finer.url()).searchParams.get("points") >= seen.width / 2, `asked at the plot's width: ${finer.url()}`);
        await page.waitForFunction(([lo, hi]) => {
          const u = window.aerolynChart;
          return u.data[0].filter((t, i) => t >= lo && t <= hi && u.data[1][i] !== null).length > u.bbox.width / devicePixelRatio / 2;
        }, oldDay, { timeout: 15000 });
        const zoomed = await drawn(page);
        assert.ok(zoomed.step <= 2.5, `the zoomed day a column or two a point (${zoomed.step.toFixed(1)} px)`);
        assert.equal(zoomed.peak, 1600, "its one-minute spike reaches its height");
        if (size === "desktop") assert.ok(await downloaded() > 1400, "the zoomed day's readings");
        assert.deepEqual(errors, []);
        await context.close();
      }
    });

    // The page follows a new reading in place, and opens as a file as the window's view does.
    now = localStamp();
    const days3 = [];
    for (let t = now - 3 * day + 600; t <= now - 300; t += 600) days3.push(t);
    await served(3, days3, [(i) => (i === 200 ? "abc" : i === 400 ? "0950" : String(700 + (i % 50)))], async (base, dir) => {
      const { page, context, errors } = await open(browser, `${base}/HighChart.htm`, "desktop");
      const seen = await look(page);
      expectCommon(seen, errors, "three days");
      assert.equal(await page.evaluate((t) => {
        const u = window.aerolynChart;
        return u.data[1][u.data[0].indexOf(t)];
      }, days3[400]), 950, "0950 is plotted as 950");
      await page.evaluate(() => { window.notReloaded = true; });
      await page.click('#ranges button[data-span="21600"]');
      const res = await fetch(`${base}/HighChart.htm?id=co2_sensor&leftaxis=1450&rightaxis=47.5&rssi=-61`);
      assert.equal(res.status, 200, "the reading is taken");
      await res.arrayBuffer();
      await page.evaluate(() => window.aerolynRefresh());
      await page.waitForFunction(() => /^1450 ppm/.test(document.getElementById("latest").textContent), null, { timeout: 10000 });
      const followed = await look(page);
      assert.ok(await page.evaluate(() => window.notReloaded === true), "followed in place, not reloaded");
      const lastValue = await page.evaluate(() => { const d = window.aerolynChart.data[1]; return d[d.length - 1]; });
      assert.equal(lastValue, 1450, "the new reading is the chart's last point");
      const edge = await page.evaluate(() => { const u = window.aerolynChart; return u.scales.x.max - u.data[0][u.data[0].length - 1]; });
      assert.ok(edge > 0 && edge < 600, `the 6 h range follows the new reading (${edge} s past it)`);
      assert.ok(Math.abs(followed.points - seen.points) <= 2, `the window slid by a reading (${seen.points} to ${followed.points})`);
      assert.match(followed.latestClass, /poor/);
      // Nothing new since: the page's check costs a 304.
      const [unchanged] = await Promise.all([
        page.waitForResponse((r) => r.request().method() === "HEAD" && r.url().endsWith("/HighChart.htm")),
        page.evaluate(() => window.aerolynRefresh())]);
      assert.equal(unchanged.status(), 304, "an unchanged page is answered 304");
      assert.deepEqual(errors, [], "console errors while following");
      await context.close();

      const file = await open(browser, `file://${path.join(dir, "HighChart.htm")}`, "desktop");
      expectCommon(await look(file.page), file.errors, "as a file");
      await file.context.close();

      // A template that loads only the main script gets the page's other scripts loaded for it.
      const written = fs.readFileSync(path.join(dir, "HighChart.htm"), "latin1");
      const one = written.replace(/<script src="js\/aerolyn-(?!chart)[a-z]+\.js"><\/script>\r\n/g, "");
      assert.ok(one.length < written.length && one.includes("js/aerolyn-chart.js"), "the page names its scripts one by one");
      fs.writeFileSync(path.join(dir, "one-script.htm"), one, "latin1");
      const loaded = await open(browser, `file://${path.join(dir, "one-script.htm")}`, "desktop");
      expectCommon(await look(loaded.page), loaded.errors, "with the main script alone");
      await loaded.context.close();
    });

    // The pictures for the README: an ordinary title, three days, desktop and phone.
    await served(3, days3, [], async (base) => {
      for (const size of Object.keys(sizes)) {
        const { page, context } = await open(browser, `${base}/HighChart.htm`, size);
        await shot(page, `chart-page-${size}`);
        await context.close();
      }
    }, "Living room air");
    // And a year of it, whole and zoomed into one day.
    now = localStamp();
    const pictureYear = [];
    for (let t = now - 365 * day; t <= now - 60; t += 60) pictureYear.push(t);
    const daily = (i) => Math.round(620 + 380 * Math.max(0, Math.sin((2 * Math.PI * i) / 1440)) + 30 * Math.sin(i / 9) +
                                    (i % 10080 < 3 ? 1700 : 0));
    await served(365, pictureYear, [daily, (i) => (45 + 8 * Math.cos((2 * Math.PI * i) / 1440)).toFixed(1)], async (base) => {
      const { page, context } = await open(browser, `${base}/HighChart.htm`, "desktop");
      await shot(page, "chart-year-desktop");
      const oneDay = [now - 100 * day, now - 99 * day];
      await Promise.all([
        page.waitForResponse((r) => r.url().includes("chart-data?") && r.status() === 200),
        page.evaluate(([lo, hi]) => window.aerolynChart.setScale("x", { min: lo, max: hi }), oneDay)]);
      await page.waitForTimeout(300);
      await shot(page, "chart-year-day-desktop");
      await context.close();
    }, "Living room air");
    for (const line of report) console.log(line);
    console.log(`chart page checked; screenshots in ${shotDir}`);
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(`failed while checking ${doing}:`);
  console.error(e);
  process.exit(1);
});
