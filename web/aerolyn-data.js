// The chart page's data: reading the page's JSON islands, the time texts (a stamp is the sensor's
// wall-clock time taken as UTC, shown as it is), the CO2 bands by value, and the island decoded
// into points and the columns uPlot draws.
(function (A) {
  "use strict";
  var MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
  var BANDS = [
    { from: -Infinity, to: 800, name: "good" },
    { from: 800, to: 1400, name: "fair" },
    { from: 1400, to: Infinity, name: "poor" }
  ];

  function text(doc, id) { var el = doc.getElementById(id); return el ? el.textContent.trim() : ""; }
  function json(doc, id) {
    try { return JSON.parse(text(doc, id) || "null"); } catch (e) { return null; }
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
  function spanText(seconds) {
    return seconds >= 86400 && seconds % 86400 === 0 ? seconds / 86400 + " d" :
      seconds >= 3600 ? Math.round(seconds / 3600) + " h" : Math.round(seconds / 60) + " min";
  }
  function band(co2) {
    for (var i = 0; i < BANDS.length; i++) if (co2 < BANDS[i].to) return BANDS[i].name;
    return BANDS[BANDS.length - 1].name;
  }
  function num(v, places) { return v === null || v === undefined ? "–" : places === undefined ? String(v) : v.toFixed(places); }

  // The island as points in time order: bucket extremes first (kind 1), then readings (kind 0).
  function decode(island) {
    var pts = [];
    if (!island || !island.t) return { pts: pts, start: null, width: 0, usual: 60 };
    var t = 0, full = island.full || 0;
    for (var i = 0; i < island.t.length; i++) {
      t += island.t[i];
      pts.push({ t: t, co2: island.co2[i], hum: island.hum[i], rssi: i >= full ? island.rssi[i - full] : null,
                 bucket: i < full, order: i });
    }
    // The clock may have been set back: the chart needs its times in order.
    pts.sort(function (a, b) { return a.t - b.t || a.order - b.order; });
    var gaps = [];
    for (var j = 1; j < pts.length; j++) if (!pts[j].bucket && !pts[j - 1].bucket && pts[j].t > pts[j - 1].t) gaps.push(pts[j].t - pts[j - 1].t);
    gaps.sort(function (a, b) { return a - b; });
    var usual = gaps.length ? gaps[Math.floor(gaps.length / 2)] : 60;
    return { pts: pts, start: island.start, width: island.w || 0, usual: Math.max(1, usual) };
  }

  // Columns for uPlot, with an empty point where readings stopped so the line breaks there.
  function columns(d) {
    var xs = [], left = [], right = [], meta = [];
    var gapFull = Math.max(3 * d.usual, 180), gapBucket = Math.max(gapFull, d.width + d.usual / 2);
    d.pts.forEach(function (p, i) {
      if (i > 0) {
        var q = d.pts[i - 1], limit = p.bucket || q.bucket ? gapBucket : gapFull;
        if (p.t - q.t > limit) {
          xs.push((p.t + q.t) / 2); left.push(null); right.push(null); meta.push(null);
        }
      }
      xs.push(p.t); left.push(p.co2); right.push(p.hum); meta.push(p);
    });
    return { data: [xs, left, right], meta: meta };
  }

  A.data = { BANDS: BANDS, MONTHS: MONTHS, text: text, json: json, nowStamp: nowStamp, utc: utc, clock: clock,
             dayName: dayName, isoTime: isoTime, whenText: whenText, agoText: agoText, spanText: spanText,
             band: band, num: num, decode: decode, columns: columns };
})(window.Aerolyn = window.Aerolyn || {});
