// The chart page's data: reading the page's JSON islands, the time texts (a stamp is the sensor's
// wall-clock time taken as UTC, shown as it is), the CO2 bands by value and when readings are
// overdue (both as the program writes them into the titles island), and the island decoded
// into points (readings, and buckets with their lowest, mean and highest value) and the columns
// uPlot draws.
(function (A) {
  "use strict";
  var MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

  function text(doc, id) { var el = doc.getElementById(id); return el ? el.textContent.trim() : ""; }
  function json(doc, id) {
    try { return JSON.parse(text(doc, id) || "null"); } catch (e) { return null; }
  }

  var RULES = json(document, "titles") || {};
  var BANDS = (RULES.bands || []).map(function (b, i, all) {
    return { from: i ? all[i - 1].below : -Infinity, to: b.below === null ? Infinity : b.below, name: b.name };
  });
  // Whether a reading ago seconds old is overdue for a sensor that usually sends every usual seconds.
  function overdue(ago, usual) {
    var o = RULES.overdue;
    return !!o && ago > Math.max(o.gaps * Math.max(usual, 1), o.least);
  }

  // Wall-clock times: a stamp is local time taken as UTC, and so is "now".
  function nowStamp() { var d = new Date(); return Math.floor(d.getTime() / 1000) - d.getTimezoneOffset() * 60; }
  function two(n) { return (n < 10 ? "0" : "") + n; }
  function utc(t) { return new Date(t * 1000); }
  function clock(t, seconds) {
    var d = utc(t);
    return two(d.getUTCHours()) + ":" + two(d.getUTCMinutes()) + (seconds ? ":" + two(d.getUTCSeconds()) : "");
  }
  function dayName(t) { var d = utc(t); return MONTHS[d.getUTCMonth()] + " " + d.getUTCDate(); }
  function sameDay(a, b) { return Math.floor(a / 86400) === Math.floor(b / 86400); }
  function isoTime(t) {
    var d = utc(t);
    return d.getUTCFullYear() + "-" + two(d.getUTCMonth() + 1) + "-" + two(d.getUTCDate()) + "T" + clock(t, true);
  }
  // "14:32", "Dec 22, 14:32", or the date in full when it is of another year.
  function whenText(t, now) {
    if (sameDay(t, now)) return clock(t);
    if (utc(t).getUTCFullYear() !== utc(now).getUTCFullYear()) return isoTime(t).slice(0, 10) + " " + clock(t);
    return dayName(t) + ", " + clock(t);
  }
  function agoText(seconds) {
    if (seconds < 45) return "just now";
    if (seconds < 90 * 60) return Math.max(1, Math.round(seconds / 60)) + " min ago";
    if (seconds < 36 * 3600) return Math.round(seconds / 3600) + " h ago";
    return Math.round(seconds / 86400) + " days ago";
  }
  function band(co2) {
    for (var i = 0; i < BANDS.length; i++) if (co2 < BANDS[i].to) return BANDS[i].name;
    return BANDS.length ? BANDS[BANDS.length - 1].name : "";
  }
  function num(v, places) { return v === null || v === undefined ? "–" : places === undefined ? String(v) : v.toFixed(places); }

  // The island as points in time order. A bucket stands at the middle of its readings' stamps,
  // with its mean, lowest and highest value; a reading is all three at once.
  function decode(island) {
    var pts = [];
    if (!island || !island.t) return { pts: pts, start: null, width: 0, usual: 60 };
    var t = 0, buckets = island.buckets || 0, w = island.w || 0;
    for (var i = 0; i < island.t.length; i++) {
      t += island.t[i];
      var c = island.co2[i], h = island.hum[i];
      if (i < buckets) {
        var span = island.span[i];
        pts.push({ t: t + span / 2, t0: t, t1: t + span, co2: c, co2lo: island.co2_lo[i], co2hi: island.co2_hi[i],
                   hum: h, humlo: island.hum_lo[i], humhi: island.hum_hi[i], rssi: null, bucket: true, w: w, order: i });
      } else {
        pts.push({ t: t, t0: t, t1: t, co2: c, co2lo: c, co2hi: c, hum: h, humlo: h, humhi: h,
                   rssi: island.rssi[i - buckets], bucket: false, order: i });
      }
    }
    // The clock may have been set back: the chart needs its times in order.
    pts.sort(function (a, b) { return a.t - b.t || a.order - b.order; });
    var gaps = [];
    for (var j = 1; j < pts.length; j++) if (!pts[j].bucket && !pts[j - 1].bucket && pts[j].t > pts[j - 1].t) gaps.push(pts[j].t - pts[j - 1].t);
    gaps.sort(function (a, b) { return a - b; });
    var usual = gaps.length ? gaps[Math.floor(gaps.length / 2)] : 60;
    return { pts: pts, start: island.start, width: w, usual: Math.max(1, usual) };
  }

  // Readings gathered into buckets of w seconds on the same slots as the program's, for readings
  // denser than the pixels beside its buckets.
  function bucketize(pts, w) {
    var out = [], b = null;
    function mean(sum, n) { return n ? sum / n : null; }
    function close() {
      if (!b) return;
      out.push({ t: (b.t0 + b.t1) / 2, t0: b.t0, t1: b.t1, co2: mean(b.c, b.nc), co2lo: b.clo, co2hi: b.chi,
                 hum: mean(b.h, b.nh), humlo: b.hlo, humhi: b.hhi, rssi: null, bucket: true, w: w, order: b.order });
    }
    pts.forEach(function (p) {
      var slot = Math.floor(p.t / w);
      if (!b || b.slot !== slot) {
        close();
        b = { slot: slot, t0: p.t, t1: p.t, c: 0, nc: 0, clo: null, chi: null, h: 0, nh: 0, hlo: null, hhi: null, order: p.order };
      }
      b.t1 = p.t;
      if (p.co2 !== null) { b.c += p.co2; b.nc++; b.clo = b.clo === null ? p.co2 : Math.min(b.clo, p.co2); b.chi = b.chi === null ? p.co2 : Math.max(b.chi, p.co2); }
      if (p.hum !== null) { b.h += p.hum; b.nh++; b.hlo = b.hlo === null ? p.hum : Math.min(b.hlo, p.hum); b.hhi = b.hhi === null ? p.hum : Math.max(b.hhi, p.hum); }
    });
    close();
    return out;
  }

  // The points of base with those of finer inside [from, to] in their place.
  function merge(base, finer, from, to) {
    var out = base.filter(function (p) { return p.t < from || p.t > to; });
    finer.forEach(function (p) { if (p.t >= from && p.t <= to) out.push(p); });
    return out.sort(function (a, b) { return a.t - b.t || a.order - b.order; });
  }

  // Columns for uPlot: time; CO2 mean, highest, lowest; humidity mean, highest, lowest. An empty
  // point stands where readings stopped, so that lines and bands break there.
  function columns(pts, usual) {
    var cols = [[], [], [], [], [], [], []], meta = [];
    var gap = Math.max(3 * usual, 180);
    function add(t, p) {
      cols[0].push(t);
      cols[1].push(p ? p.co2 : null); cols[2].push(p ? p.co2hi : null); cols[3].push(p ? p.co2lo : null);
      cols[4].push(p ? p.hum : null); cols[5].push(p ? p.humhi : null); cols[6].push(p ? p.humlo : null);
      meta.push(p);
    }
    pts.forEach(function (p, i) {
      var q = pts[i - 1];
      if (q && p.t0 - q.t1 > gap) add((p.t0 + q.t1) / 2, null);
      add(p.t, p);
    });
    return { data: cols, meta: meta };
  }

  A.data = { BANDS: BANDS, MONTHS: MONTHS, text: text, json: json, nowStamp: nowStamp, utc: utc, clock: clock,
             dayName: dayName, isoTime: isoTime, whenText: whenText, agoText: agoText,
             band: band, overdue: overdue, num: num, decode: decode, bucketize: bucketize, merge: merge, columns: columns };
})(window.Aerolyn = window.Aerolyn || {});
