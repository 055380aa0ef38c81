// The rooms overview and the rooms' chart pages in a real browser: aerolyn-server on loopback
// serves a program folder with the first sensor and three rooms (one gone stale, one without a
// reading); headless Chromium opens Rooms.htm at desktop (1280x800) and phone (390x844) size and
// checks what a user would see: every room with its values, the worst fresh room first and marked,
// the stale one marked, nothing cut off, a new reading followed, and each card leading to its
// room's own chart with the room's name in the title. Screenshots go beside the test output.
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
const sizes = { desktop: { width: 1280, height: 800 }, phone: { width: 390, height: 844 } };

// Readings every 5 minutes up to `end`, CO2 from co2(i).
function lines(end, count, co2, hum) {
  const out = [];
  for (let i = 0; i < count; ++i) out.push(`${end - (count - 1 - i) * 300};${co2(i)};${hum};-60\r\n`);
  return out.join("");
}

function makeFolder() {
  const dir = copyProgram(appDir, "aerolyn-rooms-");
  fs.writeFileSync(path.join(dir, "aerolyn-server.ini"), [
    "[CO2 Sensor]", "Port=0", "DeviceID=co2_sensor", "Chart Title=Living Room", "",
    "[Room Bedroom]", "DeviceID=bed-1", "", "[Room Office]", "DeviceID=office-7", "",
    "[Room Kids' Room]", "DeviceID=kids", ""].join("\r\n"));
  const now = localStamp();
  fs.mkdirSync(path.join(dir, "Data", "bedroom"), { recursive: true });
  fs.mkdirSync(path.join(dir, "Data", "office"), { recursive: true });
  fs.writeFileSync(path.join(dir, "Data", "HCData.txt"), lines(now - 60, 40, (i) => 620 + (i % 7) * 10, 44.5));
  fs.writeFileSync(path.join(dir, "Data", "bedroom", "HCData.txt"), lines(now - 120, 40, (i) => 900 + i * 20, 51.2));
  // The office went quiet an hour ago.
  fs.writeFileSync(path.join(dir, "Data", "office", "HCData.txt"), lines(now - 3600, 40, (i) => 700 - i, 38));
  return dir;
}

async function cards(page) {
  return page.$$eval(".room", (els) => els.map((e) => ({
    name: e.querySelector(".name").textContent, classes: e.className, href: e.getAttribute("href"),
    co2: e.querySelector(".co2").firstChild.textContent, badge: (e.querySelector(".badge") || {}).textContent || "",
    spark: !!e.querySelector(".spark polyline"),
    right: e.getBoundingClientRect().right })));
}

// Every text at 4.5:1 or better (3:1 when large), in the light and the dark scheme.
async function expectLegible(page, what) {
  for (const colorScheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme });
    assert.deepEqual(await lowContrast(page), [], `${what}, ${colorScheme}: every text legible`);
  }
  await page.emulateMedia({ colorScheme: "light" });
}

async function main() {
  const dir = makeFolder();
  const server = await startServer(dir);
  const base = `http://127.0.0.1:${server.port}`;
  const browser = await launchChromium(chromium);
  let doing = "opening the overview";
  try {
    // The phone first: the desktop round then sends a reading that changes the order.
    for (const size of ["phone", "desktop"]) {
      doing = `the overview at ${size} size`;
      const context = await browser.newContext({ viewport: sizes[size] });
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
      await page.goto(`${base}/Rooms.htm`, { waitUntil: "load" });
      await page.waitForFunction(() => document.querySelectorAll(".room").length === 4, null, { timeout: 20000 });
      let shown = await cards(page);
      // The worst fresh room first and marked; then the other fresh one; the stale one; the empty one.
      // The first sensor without a "Room Name" is the main room, whatever its chart title.
      assert.deepEqual(shown.map((c) => c.name), ["Bedroom", "Main room", "Office", "Kids' Room"]);
      assert.equal(shown[0].co2, "1680");
      assert.match(shown[0].classes, /\bbad\b/);
      assert.equal(shown[0].badge, "worst");
      assert.match(shown[1].classes, /\bgood\b/);
      assert.match(shown[2].classes, /\bstale\b/);
      assert.equal(shown[2].badge, "stale");
      assert.equal(shown[3].badge, "no reading");
      assert.deepEqual(shown.map((c) => c.href), ["rooms/bedroom/HighChart.htm", "HighChart.htm",
                                                   "rooms/office/HighChart.htm", "rooms/kids-room/HighChart.htm"]);
      assert.ok(shown[0].spark && shown[1].spark, "sparklines for rooms with readings");
      const width = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= sizes[size].width, `nothing cut off: page is ${width} px wide`);
      for (const c of shown) assert.ok(c.right <= sizes[size].width, `${c.name} fits`);
      await page.screenshot({ path: path.join(shotDir, `rooms-overview-${size}.png`), fullPage: true });
      await expectLegible(page, `the overview at ${size} size`);

      if (size === "desktop") {
        // A new reading of the kids' room comes in and the page follows it.
        doing = "a new reading followed";
        const answer = await (await fetch(`${base}/?id=kids&leftaxis=2100&rightaxis=47&rssi=-60`)).text();
        assert.match(answer, /received: kids, {2}2100/);
        await page.evaluate(() => window.aerolynRooms.poll());
        await page.waitForFunction(() => document.querySelector(".room .name").textContent === "Kids' Room", null, { timeout: 20000 });
        shown = await cards(page);
        assert.equal(shown[0].co2, "2100");
        assert.equal(shown[0].badge, "worst");
        // 1000 ppm is fair, as on the chart page and in the tray; once every fresh room's air is
        // good, the first of them is no longer marked worst.
        doing = "the bands and good air everywhere";
        for (const [id, co2, band, badge] of [["kids", 650, "good", ""], ["bed-1", 1000, "fair", "worst"], ["bed-1", 700, "good", ""]]) {
          assert.ok((await fetch(`${base}/?id=${id}&leftaxis=${co2}&rightaxis=45&rssi=-60`)).ok === false);
          if (id === "kids") continue;
          await page.evaluate(() => window.aerolynRooms.poll());
          await page.waitForFunction((v) => document.querySelector(".room .co2").firstChild.textContent === v, String(co2), { timeout: 20000 });
          shown = await cards(page);
          assert.match(shown[0].classes, new RegExp(`\\b${band}\\b`), `${co2} ppm`);
          assert.equal(shown[0].badge, badge, `${co2} ppm`);
          await expectLegible(page, `${band} at ${co2} ppm`);
        }
        // A card leads to the room's own chart, titled with the room's name, drawn from its data.
        doing = "a room's chart page";
        await page.click(".room[data-room='Bedroom']");
        await page.waitForFunction(() => window.aerolynChart !== undefined, null, { timeout: 20000 });
        assert.equal(new URL(page.url()).pathname, "/rooms/bedroom/HighChart.htm");
        assert.equal(await page.textContent("#title"), "Bedroom");
        assert.match(await page.title(), /Bedroom/);
        await page.screenshot({ path: path.join(shotDir, "room-chart-desktop.png") });
        // Every chart page leads back to the overview.
        await page.waitForSelector("#rooms-link", { timeout: 20000 });
        assert.equal(await page.getAttribute("#rooms-link", "href"), "/Rooms.htm");
        await page.goto(`${base}/HighChart.htm`, { waitUntil: "load" });
        await page.waitForSelector("#rooms-link", { timeout: 20000 });
        await page.click("#rooms-link");
        await page.waitForFunction(() => document.querySelectorAll(".room").length === 4, null, { timeout: 20000 });
      } else {
        doing = "a room's chart page at phone size";
        await page.goto(`${base}/rooms/office/HighChart.htm`, { waitUntil: "load" });
        await page.waitForFunction(() => window.aerolynChart !== undefined, null, { timeout: 20000 });
        assert.equal(await page.textContent("#title"), "Office");
        const w = await page.evaluate(() => document.documentElement.scrollWidth);
        assert.ok(w <= sizes[size].width, `room chart fits the phone: ${w} px`);
        await page.screenshot({ path: path.join(shotDir, "room-chart-phone.png") });
      }
      assert.deepEqual(errors, [], `no script errors on ${size}`);
      await context.close();
    }
  } catch (e) {
    e.message = `failed while checking ${doing}: ${e.message}`;
    throw e;
  } finally {
    await browser.close();
    await stopServer(server);
    fs.rmSync(dir, { recursive: true, force: true });
  }
  console.log("rooms overview and room pages checked at", Object.keys(sizes).join(" and "));
}

main().catch((e) => { console.error(e); process.exit(1); });
