// The chart page's script: reads the readings from the page's JSON data islands, shows the latest
// values large with their time (and a warning when readings stopped), and draws both series with
// uPlot: gaps where readings stopped, the CO2 bands, ranges, zoom by drag or pinch, values at the
// cursor or a tap. "Download CSV" saves the window's readings. Over HTTP it follows new readings in
// place. Times are the sensor's wall-clock stamps, shown as they are (taken as UTC).
(function () {
  "use strict";
  var REFRESH_MS = 30000, TICK_MS = 15000;
  var BANDS = [
    { from: -Infinity, to: 800, name: "good" },
    { from: 800, to: 1400, name: "fair" },
    { from: 1400, to: Infinity, name: "poor" }
  ];
  var RANGES = [[3600, "1 h"], [21600, "6 h"], [86400, "24 h"], [604800, "7 d"], [2592000, "30 d"]];
  var MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

  function $(id) { return document.getElementById(id); }
  function text(doc, id) { var el = doc.getElementById(id); return el ? el.textContent.trim() : ""; }
  function json(doc, id) {
    try { return JSON.parse(text(doc, id) || "null"); } catch (e) { return null; }
  }
  // The titles as the owner typed them, whatever they hold, as text.
  function showTitles(doc) {
    var t = json(doc, "titles") || {};
    var title = typeof t.title === "string" ? t.title : "";
    $("title").textContent = title;
    $("left-title").textContent = typeof t.left === "string" ? t.left : "";
    $("right-title").textContent = typeof t.right === "string" ? t.right : "";
    document.title = title || "Aerolyn";
  }
  showTitles(document);
  function css(name) { return getComputedStyle(document.documentElement).getPropertyValue(name).trim(); }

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

  var shown = decode(json(document, "readings"));
  var latest = json(document, "latest-reading");
  var cols = columns(shown);
  var dataMin = shown.pts.length ? shown.pts[0].t : null;
  var dataMax = shown.pts.length ? shown.pts[shown.pts.length - 1].t : null;
  var view = null;  // the x range chosen by a range button or a zoom; null: all of it

  function fullRange() {
    if (dataMin === null) { var n = nowStamp(); return [n - 3600, n]; }
    var span = dataMax - dataMin;
    // One point gets ten minutes of axis, points within a minute two minutes.
    var pad = span === 0 ? 300 : span < 120 ? (120 - span) / 2 + 2 : span * 0.01;
    return [dataMin - pad, dataMax + pad];
  }

  // The latest values at the top, and the warning once readings are well overdue.
  function showLatest() {
    var el = $("latest"), stale = $("stale"), now = nowStamp();
    el.className = "";
    if (!latest) {
      el.textContent = "";
      stale.textContent = "No readings yet";
      stale.hidden = false;
      return;
    }
    var ago = now - latest.t;
    el.innerHTML = "";
    var co2 = document.createElement("span");
    co2.className = "co2";
    co2.textContent = num(latest.co2) + " ppm";
    var rest = document.createElement("span");
    rest.textContent = " · " + (latest.hum === null ? "–" : Math.round(latest.hum)) + " %";
    var when = document.createElement("span");
    when.className = "when";
    var sep = document.createElement("span");
    sep.className = "sep";
    sep.textContent = " · ";
    when.appendChild(sep);
    when.appendChild(document.createTextNode(whenText(latest.t, now) + ", " + agoText(Math.max(0, ago))));
    el.appendChild(co2); el.appendChild(rest); el.appendChild(when);
    if (latest.co2 !== null) el.classList.add(band(latest.co2));
    var overdue = ago > Math.max(4 * shown.usual, 300);
    el.classList.toggle("stale", overdue);
    stale.hidden = !overdue;
    stale.textContent = overdue ? "No reading since " + whenText(latest.t, now) + " (" + agoText(ago) + ")" : "";
    el.title = latest.rssi === null ? "" : "Signal " + latest.rssi + " dBm";
  }

  // Time axis labels by the step between ticks: seconds, minutes with the date where it changes,
  // days, months.
  function timeLabels(u, splits, axisIdx, space, incr) {
    var prevDay = null, prevYear = null;
    var labels = splits.map(function (t, i) {
      var d = utc(t), day = Math.floor(t / 86400), year = d.getUTCFullYear(), label;
      if (incr < 60) label = clock(t, true) + (i === 0 ? "\n" + dayName(t) : "");
      else if (incr < 86400) label = clock(t) + (day !== prevDay ? "\n" + dayName(t) : "");
      else if (incr < 28 * 86400) label = dayName(t) + (year !== prevYear && i === 0 ? "\n" + year : "");
      else label = MONTHS[d.getUTCMonth()] + (year !== prevYear ? "\n" + year : "");
      prevDay = day;
      prevYear = year;
      return label;
    });
    // The first tick's date would run into the next day's date right beside it.
    if (incr >= 60 && incr < 86400 && labels.length > 1 && labels[1].indexOf("\n") >= 0) labels[0] = labels[0].split("\n")[0];
    return labels;
  }

  function drawBands(u) {
    var ctx = u.ctx, b = u.bbox, small = Math.round(10 * devicePixelRatio);
    ctx.save();
    ctx.font = small + "px " + getComputedStyle(document.body).fontFamily;
    ctx.textAlign = "right";
    ctx.textBaseline = "top";
    BANDS.forEach(function (bd) {
      var top = isFinite(bd.to) ? u.valToPos(bd.to, "left", true) : b.top;
      var bottom = isFinite(bd.from) ? u.valToPos(bd.from, "left", true) : b.top + b.height;
      top = Math.max(top, b.top);
      bottom = Math.min(bottom, b.top + b.height);
      if (bottom <= top) return;
      ctx.fillStyle = css("--band-" + bd.name);
      ctx.fillRect(b.left, top, b.width, bottom - top);
      // Named once, quietly, where the band has room for it.
      if (bottom - top > small * 1.6) {
        ctx.fillStyle = css("--muted");
        ctx.globalAlpha = 0.8;
        ctx.fillText(bd.name, b.left + b.width - 4, top + 3);
        ctx.globalAlpha = 1;
      }
    });
    ctx.restore();
  }

  function leftRange(u, lo, hi) {
    if (lo === null || !isFinite(lo)) return [0, 1000];
    return [Math.max(0, Math.min(400, Math.floor((lo - 50) / 100) * 100)), Math.max(1000, Math.ceil(hi * 1.08 / 100) * 100)];
  }
  function rightRange(u, lo, hi) {
    if (lo === null || !isFinite(lo)) return [20, 100];
    return [Math.max(0, Math.min(20, Math.floor(lo / 10) * 10)), Math.max(100, Math.ceil(hi / 10) * 10)];
  }

  var chartEl = $("chart"), tip = $("tip");
  var narrow = function () { return chartEl.clientWidth < 600; };

  function plain(u, splits) { return splits.map(function (v) { return String(Math.round(v * 100) / 100); }); }
  function axisStroke() { return css("--muted"); }
  function gridStroke() { return css("--grid"); }

  var opts = {
    width: Math.max(200, chartEl.clientWidth),
    height: Math.max(120, chartEl.clientHeight),
    legend: { show: false },
    cursor: { drag: { x: true, y: false, setScale: true }, points: { size: 7 } },
    scales: {
      x: { time: true },
      left: { range: leftRange },
      right: { range: rightRange }
    },
    series: [
      {},
      { label: text(document, "left-title"), scale: "left", stroke: function () { return css("--left"); }, width: 1.5, spanGaps: false },
      { label: text(document, "right-title"), scale: "right", stroke: function () { return css("--right"); }, width: 1.5, spanGaps: false }
    ],
    axes: [
      { stroke: axisStroke, grid: { stroke: gridStroke, width: 1 }, ticks: { stroke: gridStroke }, values: timeLabels, space: 64 },
      { scale: "left", side: 3, stroke: axisStroke, grid: { stroke: gridStroke, width: 1 }, ticks: { stroke: gridStroke },
        size: 48, values: plain, label: narrow() ? null : text(document, "left-title"), labelSize: narrow() ? 0 : 18 },
      { scale: "right", side: 1, stroke: axisStroke, grid: { show: false }, ticks: { stroke: gridStroke },
        size: 40, values: plain, label: narrow() ? null : text(document, "right-title"), labelSize: narrow() ? 0 : 18 }
    ],
    hooks: {
      drawClear: [drawBands],
      setCursor: [showTip],
      setScale: [onScale]
    }
  };

  // Values at the cursor (or a tap): the time and both values, beside the pointer.
  function showTip(u) {
    var i = u.cursor.idx, m = i === null || i === undefined ? null : cols.meta[i];
    if (!m || u.cursor.left < 0) { tip.hidden = true; return; }
    tip.innerHTML = "";
    var head = document.createElement("div");
    head.textContent = dayName(m.t) + " " + clock(m.t, !m.bucket);
    var vals = document.createElement("div");
    var l = document.createElement("span"); l.className = "left"; l.textContent = num(m.co2) + " ppm";
    var r = document.createElement("span"); r.className = "right"; r.textContent = num(m.hum) + " %";
    vals.appendChild(l); vals.appendChild(document.createTextNode("  ")); vals.appendChild(r);
    tip.appendChild(head); tip.appendChild(vals);
    if (m.bucket) {
      var note = document.createElement("div"); note.className = "note";
      note.textContent = "lowest or highest in " + spanText(shown.width);
      tip.appendChild(note);
    }
    tip.hidden = false;
    var box = u.over.getBoundingClientRect();
    var x = box.left + u.cursor.left, y = box.top + u.cursor.top;
    var w = tip.offsetWidth, h = tip.offsetHeight;
    tip.style.left = Math.max(2, Math.min(window.innerWidth - w - 2, x + 12 + w > window.innerWidth ? x - w - 12 : x + 12)) + "px";
    tip.style.top = Math.max(2, Math.min(window.innerHeight - h - 2, y - h - 10 < 0 ? y + 14 : y - h - 10)) + "px";
  }

  var chart = new uPlot(opts, cols.data, chartEl);
  // uPlot fits the axis to the data; ours gives one point or one minute a few minutes.
  chart.setScale("x", { min: fullRange()[0], max: fullRange()[1] });
  window.aerolynChart = chart;
  chart.over.addEventListener("mouseleave", function () { tip.hidden = true; });
  chart.over.addEventListener("dblclick", function () { setView(null); });

  // Range buttons for the spans the window holds, "all", and a reset once zoomed.
  var rangesEl = $("ranges"), resetEl = $("reset");
  var spanChoice = null;  // the seconds of the range button chosen: it follows new readings
  function lastRange(span) { return [dataMax - span, dataMax + span * 0.01]; }
  function setView(range) {
    view = range;
    chart.setScale("x", { min: (range || fullRange())[0], max: (range || fullRange())[1] });
  }
  function buildRanges() {
    rangesEl.innerHTML = "";
    var span = dataMin === null ? 0 : dataMax - dataMin;
    RANGES.forEach(function (r) {
      if (span <= r[0] * 1.2) return;
      var b = document.createElement("button");
      b.type = "button";
      b.textContent = r[1];
      b.setAttribute("data-span", r[0]);
      b.addEventListener("click", function () { spanChoice = r[0]; setView(lastRange(r[0])); });
      rangesEl.appendChild(b);
    });
    if (rangesEl.childNodes.length) {
      var all = document.createElement("button");
      all.type = "button";
      all.textContent = "all";
      all.setAttribute("data-span", "all");
      all.addEventListener("click", function () { setView(null); });
      rangesEl.appendChild(all);
    }
    onScale(chart, "x");
  }
  // The chosen x range is kept over new data; the whole window is no choice.
  function onScale(u, key) {
    // uPlot sets its scales after the call that asked for them; until then there is nothing to mark.
    if (key !== "x" || !rangesEl || u.scales.x.min === null) return;
    var x = u.scales.x, full = fullRange();
    var isAll = Math.abs(x.min - full[0]) < 1 && Math.abs(x.max - full[1]) < 1;
    view = isAll ? null : [x.min, x.max];
    if (spanChoice !== null && !(view && Math.abs(view[0] - lastRange(spanChoice)[0]) < 1 &&
                                 Math.abs(view[1] - lastRange(spanChoice)[1]) < 1)) spanChoice = null;
    markRange(u, isAll);
    remember();
  }
  // The program's own view loads the page anew after every reading: the choice outlives that.
  function remember() {
    try {
      sessionStorage.setItem("aerolyn-view", JSON.stringify(spanChoice !== null ? { span: spanChoice } :
                                                            view ? { min: view[0], max: view[1] } : null));
    } catch (e) { /* no storage here: the choice lasts as long as the page */ }
  }
  function restore() {
    var saved = null;
    try { saved = JSON.parse(sessionStorage.getItem("aerolyn-view") || "null"); } catch (e) { return; }
    if (!saved || dataMin === null) return;
    if (saved.span && dataMax - dataMin > saved.span) {
      spanChoice = saved.span;
      setView(lastRange(saved.span));
    } else if (isFinite(saved.min) && isFinite(saved.max) && saved.max > dataMin && saved.min < dataMax) {
      setView([saved.min, saved.max]);
    }
  }
  function markRange(u, isAll) {
    var x = u.scales.x, active = null;
    Array.prototype.forEach.call(rangesEl.childNodes, function (b) {
      var s = b.getAttribute("data-span");
      var on = s === "all" ? isAll : !isAll && Math.abs(x.max - x.min - Number(s) * 1.01) < 1;
      b.classList.toggle("active", on);
      if (on) active = b;
    });
    resetEl.hidden = isAll || active !== null;
  }
  resetEl.addEventListener("click", function () { setView(null); });

  // Touch: a tap shows the values there, a sideways drag zooms to what it covered, two fingers pinch.
  (function touch() {
    var over = chart.over, start = null, pinch = null;
    function local(t) { var r = over.getBoundingClientRect(); return { x: t.clientX - r.left, y: t.clientY - r.top }; }
    over.addEventListener("touchstart", function (e) {
      if (e.touches.length === 2) {
        var a = local(e.touches[0]), b = local(e.touches[1]);
        pinch = { d: Math.abs(a.x - b.x) || 1, min: chart.scales.x.min, max: chart.scales.x.max,
                  mid: chart.posToVal((a.x + b.x) / 2, "x") };
        start = null;
      } else if (e.touches.length === 1) {
        start = local(e.touches[0]);
        start.moved = false;
      }
      e.preventDefault();
    }, { passive: false });
    over.addEventListener("touchmove", function (e) {
      if (pinch && e.touches.length === 2) {
        var a = local(e.touches[0]), b = local(e.touches[1]);
        var f = pinch.d / (Math.abs(a.x - b.x) || 1), full = fullRange();
        var lo = pinch.mid - (pinch.mid - pinch.min) * f, hi = pinch.mid + (pinch.max - pinch.mid) * f;
        lo = Math.max(full[0], lo); hi = Math.min(full[1], hi);
        if (hi - lo > 30) setView([lo, hi]);
      } else if (start && e.touches.length === 1) {
        var p = local(e.touches[0]);
        if (Math.abs(p.x - start.x) > 8) start.moved = true;
        if (start.moved) {
          chart.setSelect({ left: Math.min(start.x, p.x), width: Math.abs(p.x - start.x), top: 0, height: over.clientHeight }, false);
          start.last = p;
        }
      }
      e.preventDefault();
    }, { passive: false });
    over.addEventListener("touchend", function (e) {
      if (start && !start.moved) {
        chart.setCursor({ left: start.x, top: start.y });
      } else if (start && start.moved && start.last) {
        var lo = chart.posToVal(Math.min(start.x, start.last.x), "x"), hi = chart.posToVal(Math.max(start.x, start.last.x), "x");
        chart.setSelect({ left: 0, width: 0, top: 0, height: 0 }, false);
        if (hi - lo > 30) setView([lo, hi]);
      }
      if (e.touches.length === 0) { start = null; pinch = null; }
      e.preventDefault();
    }, { passive: false });
  })();

  // "Download CSV": the window's readings. A window shown partly as buckets takes its readings
  // from the data file; the page's own readings are what is left when that cannot be read.
  function csvRows(pts) {
    var v = function (x) { return x === null || x === undefined ? "" : String(x); };
    return pts.map(function (p) { return [isoTime(p.t), v(p.co2), v(p.hum), v(p.rssi)].join(","); });
  }
  function fromDataFile(bytes) {
    var rows = [], runningMax = -Infinity, inside = false;
    bytes.split(/\r\n|\r|\n/).forEach(function (line) {
      var f = line.split(";").filter(function (s) { return s !== ""; });
      if (!f.length) return;
      var t = parseInt(f[0], 10);
      if (isFinite(t)) runningMax = Math.max(runningMax, t);
      if (!inside && runningMax >= shown.start) inside = true;
      if (!inside || f.length < 3 || !isFinite(t)) return;
      var n = function (s) { return s !== undefined && /^-?[0-9.]+$/.test(s) && isFinite(Number(s)) ? Number(s) : null; };
      rows.push({ t: t, co2: n(f[1]), hum: n(f[2]), rssi: n(f[3]) });
    });
    return rows;
  }
  function save(rows) {
    var body = "time,co2 (ppm),humidity (%),signal (dBm)\r\n" + csvRows(rows).join("\r\n") + (rows.length ? "\r\n" : "");
    var a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob([body], { type: "text/csv" }));
    a.download = "readings-" + (dataMax === null ? "none" : isoTime(dataMax).slice(0, 10)) + ".csv";
    document.body.appendChild(a);
    a.click();
    setTimeout(function () { URL.revokeObjectURL(a.href); a.remove(); }, 1000);
  }
  $("csv").addEventListener("click", function () {
    var readings = shown.pts.filter(function (p) { return !p.bucket; });
    if (!shown.pts.some(function (p) { return p.bucket; })) return save(readings);
    var xhr = new XMLHttpRequest();
    xhr.open("GET", "Data/HCData.txt");
    xhr.overrideMimeType("text/plain; charset=x-user-defined");
    xhr.onload = function () { save(xhr.status === 200 || xhr.status === 0 && xhr.responseText ? fromDataFile(xhr.responseText) : readings); };
    xhr.onerror = function () { save(readings); };
    xhr.send();
  });

  function sizeChart() {
    var w = Math.max(200, chartEl.clientWidth), h = Math.max(120, chartEl.clientHeight);
    if (w !== chart.width || h !== chart.height) chart.setSize({ width: w, height: h });
  }
  if (window.ResizeObserver) new ResizeObserver(sizeChart).observe(chartEl);
  window.addEventListener("resize", sizeChart);
  if (window.matchMedia) {
    var dark = window.matchMedia("(prefers-color-scheme: dark)");
    var recolour = function () { chart.redraw(false, true); };
    if (dark.addEventListener) dark.addEventListener("change", recolour);
  }

  function show(island, last) {
    shown = decode(island);
    latest = last;
    cols = columns(shown);
    dataMin = shown.pts.length ? shown.pts[0].t : null;
    dataMax = shown.pts.length ? shown.pts[shown.pts.length - 1].t : null;
    chart.setData(cols.data, true);
    setView(spanChoice !== null ? lastRange(spanChoice) : view);
    buildRanges();
    showLatest();
  }

  restore();
  showLatest();
  buildRanges();
  setInterval(showLatest, TICK_MS);
  window.aerolynTick = showLatest;

  // Over HTTP the page follows new readings: every 30 s it asks the server about the page (HEAD)
  // and, when that shows a change, reads the new page's data into the chart in place. A server
  // without Last-Modified or ETag gives only the length, so then the page itself is fetched and
  // compared. In the program's own view the program reloads the page itself.
  if (!/^https?:$/.test(location.protocol) || !window.fetch) return;

  function pageKey(doc) { return [text(doc, "readings"), text(doc, "latest-reading"), text(doc, "titles"), text(doc, "subtitle")].join("\n"); }
  var shownKey = pageKey(document), lastHead = null;

  function update() {
    return fetch(location.href, { cache: "no-store" }).then(function (r) {
      if (!r.ok) return;
      return r.text().then(function (html) {
        var doc = new DOMParser().parseFromString(html, "text/html");
        var key = pageKey(doc);
        if (key === shownKey) return;
        showTitles(doc);
        $("subtitle").textContent = text(doc, "subtitle");
        show(json(doc, "readings"), json(doc, "latest-reading"));
        shownKey = key;
      });
    });
  }
  function check() {
    return fetch(location.href, { method: "HEAD", cache: "no-store" }).then(function (res) {
      if (!res.ok) return;
      var validated = res.headers.has("Last-Modified") || res.headers.has("ETag");
      var head = [res.headers.get("Content-Length"), res.headers.get("Last-Modified"), res.headers.get("ETag")].join("|");
      var changed = head !== lastHead;
      lastHead = head;
      if (changed || !validated) return update();
    }).catch(function () { /* the server may be restarting: try again next time */ });
  }
  window.aerolynRefresh = check;
  setInterval(check, REFRESH_MS);
})();
