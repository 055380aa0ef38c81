// The chart page's script: draws the two series of the page with uPlot (left values on the left
// axis, right values on the right), keeps the chart fitted to the view, and, when the page came
// over HTTP, follows new readings without reloading. Classic script, not strict: the series texts
// hold numbers such as 08.
(function () {
  var SERIES_POINT = /\[Date\.UTC\((-?\d+),(\d+),(\d+),(\d+),(\d+)\),([^\]]*)\]/g;
  var REFRESH_MS = 30000;
  // CO2 bands behind the left series: good, fair, poor.
  var BANDS = [
    { from: -Infinity, to: 800, colour: "rgba(46, 160, 67, 0.07)" },
    { from: 800, to: 1400, colour: "rgba(230, 170, 0, 0.09)" },
    { from: 1400, to: Infinity, colour: "rgba(215, 58, 73, 0.08)" }
  ];

  function text(doc, id) {
    var el = doc.getElementById(id);
    return el ? el.textContent.trim() : "";
  }

  function setting(name) {
    var v = document.getElementById("settings");
    return v ? v.getAttribute("data-" + name) : null;
  }

  // A placeholder's number, or null where it says "null" (automatic) or is missing.
  function numberSetting(name) {
    var s = setting(name);
    if (s === null || s === "" || s === "null") return null;
    var n = Number(s);
    return isFinite(n) ? n : null;
  }

  // The series as the builder wrote them, read from the data script's text: each point is
  // [Date.UTC(y,m,d,h,mi),value]. Read as text so that 08 or 010 mean what they say.
  function parseSeries(source) {
    // The arrays one level inside the outer one are the series; their points sit one level deeper.
    var all = [], depth = 0, from = -1;
    for (var i = 0; i < source.length; i++) {
      var c = source.charAt(i);
      if (c === "[") {
        depth++;
        if (depth === 2) from = i;
      } else if (c === "]") {
        if (depth === 2 && from >= 0) all.push(parsePoints(source.slice(from, i + 1)));
        depth--;
      }
    }
    while (all.length < 2) all.push([]);
    return all.slice(0, 2);
  }

  function parsePoints(chunk) {
    var points = [], m;
    SERIES_POINT.lastIndex = 0;
    while ((m = SERIES_POINT.exec(chunk)) !== null) {
      var t = Date.UTC(parseInt(m[1], 10), parseInt(m[2], 10), parseInt(m[3], 10),
                       parseInt(m[4], 10), parseInt(m[5], 10)) / 1000;
      var v = m[6] === "null" ? null : parseFloat(m[6]);
      points.push([t, v !== null && isFinite(v) ? v : null]);
    }
    return points;
  }

  // One x column for both series: the points share their stamps, but the clock may have been set
  // back, so they are sorted (stably) and joined.
  function aligned(left, right) {
    function sorted(points) {
      return points.map(function (p, i) { return [p[0], p[1], i]; })
        .sort(function (a, b) { return a[0] - b[0] || a[2] - b[2]; });
    }
    var l = sorted(left), r = sorted(right);
    var same = l.length === r.length && l.every(function (p, i) { return p[0] === r[i][0]; });
    if (same) {
      return [l.map(function (p) { return p[0]; }), l.map(function (p) { return p[1]; }),
              r.map(function (p) { return p[1]; })];
    }
    var xs = [], ys1 = [], ys2 = [], i = 0, j = 0;
    while (i < l.length || j < r.length) {
      if (j >= r.length || (i < l.length && l[i][0] < r[j][0])) { xs.push(l[i][0]); ys1.push(l[i][1]); ys2.push(null); i++; }
      else if (i >= l.length || r[j][0] < l[i][0]) { xs.push(r[j][0]); ys1.push(null); ys2.push(r[j][1]); j++; }
      else { xs.push(l[i][0]); ys1.push(l[i][1]); ys2.push(r[j][1]); i++; j++; }
    }
    return [xs, ys1, ys2];
  }

  function pathsFor(type) {
    var p = uPlot.paths;
    switch (String(type).toLowerCase()) {
      case "spline": case "areaspline": return p.spline ? p.spline() : undefined;
      case "column": case "bar": return p.bars ? p.bars({ size: [0.6, 20] }) : undefined;
      case "step": return p.stepped ? p.stepped({ align: 1 }) : undefined;
      default: return undefined;  // straight lines
    }
  }

  function range(minName, maxName) {
    var min = numberSetting(minName), max = numberSetting(maxName);
    return function (u, dataMin, dataMax) {
      var lo = min !== null ? min : dataMin, hi = max !== null ? max : dataMax;
      if (lo === null || lo === undefined || !isFinite(lo)) lo = min !== null ? min : 0;
      if (hi === null || hi === undefined || !isFinite(hi) || hi <= lo) hi = max !== null && max > lo ? max : lo + 1;
      if (max === null) hi = hi + (hi - lo) * 0.05;
      return [lo, hi];
    };
  }

  function distr(name) { return /^log/i.test(setting(name) || "") ? 3 : 1; }

  function incrsFor(name) {
    var step = numberSetting(name);
    return step !== null && step > 0 ? [step, step * 2, step * 5, step * 10, step * 20, step * 50] : undefined;
  }

  function drawBands(u) {
    var ctx = u.ctx, b = u.bbox;
    ctx.save();
    BANDS.forEach(function (band) {
      var top = isFinite(band.to) ? u.valToPos(band.to, "left", true) : b.top;
      var bottom = isFinite(band.from) ? u.valToPos(band.from, "left", true) : b.top + b.height;
      top = Math.max(top, b.top);
      bottom = Math.min(bottom, b.top + b.height);
      if (bottom > top) {
        ctx.fillStyle = band.colour;
        ctx.fillRect(b.left, top, b.width, bottom - top);
      }
    });
    ctx.restore();
  }

  var chartEl = document.getElementById("chart");
  var headEl = document.getElementById("head");

  function size() {
    var h = window.innerHeight - (headEl ? headEl.offsetHeight : 0);
    // The legend sits below the plot inside the chart element.
    return { width: Math.max(200, window.innerWidth), height: Math.max(120, h - 34) };
  }

  function showRssi(doc) {
    var el = document.getElementById("rssi");
    var src = doc.getElementById("rssi");
    var v = src ? src.getAttribute("data-rssi") : "";
    el.textContent = v ? "Signal " + v + " dBm" : "";
  }

  function updateTexts(doc) {
    document.getElementById("title").textContent = text(doc, "title");
    document.getElementById("subtitle").textContent = text(doc, "subtitle");
    document.title = text(doc, "title");
    showRssi(doc);
  }

  var series = parseSeries(text(document, "series"));
  var data = aligned(series[0], series[1]);
  var gridColour = setting("gridcolour") || "#cccccc";
  var decimals = numberSetting("format");
  var leftTitle = text(document, "left-title"), rightTitle = text(document, "right-title");
  var type = setting("type") || "line";
  var fill = /area/i.test(type);

  function fmt(places) {
    return function (u, v) {
      return v === null || v === undefined ? "--" : places !== null && places > 0 ? v.toFixed(places) : String(v);
    };
  }

  // Times as the sensor's owner reads them on the wall clock: 24 hours, ISO dates.
  function two(n) { return (n < 10 ? "0" : "") + n; }
  function dayText(d) { return d.getUTCFullYear() + "-" + two(d.getUTCMonth() + 1) + "-" + two(d.getUTCDate()); }
  function timeText(d) { return two(d.getUTCHours()) + ":" + two(d.getUTCMinutes()); }
  function timeAxisValues(u, splits, axisIdx, space, incr) {
    var lastDay = null;
    var labels = splits.map(function (ts) {
      var d = new Date(ts * 1000), today = dayText(d);
      var label = incr >= 86400 ? today : today !== lastDay ? timeText(d) + "\n" + today : timeText(d);
      lastDay = today;
      return label;
    });
    // The first tick's date would run into the next day's date right beside it.
    if (incr < 86400 && labels.length > 1 && labels[1].indexOf("\n") >= 0) labels[0] = labels[0].split("\n")[0];
    return labels;
  }

  var sz = size();
  var opts = {
    width: sz.width,
    height: sz.height,
    // The points are wall-clock times taken as UTC: show them as they are.
    tzDate: function (ts) { return uPlot.tzDate(new Date(ts * 1000), "Etc/UTC"); },
    cursor: { drag: { x: true, y: false } },
    scales: {
      x: { time: true, range: data[0].length ? null : function () { var n = Date.now() / 1000; return [n - 86400, n]; } },
      left: { distr: distr("left-scale"), range: range("left-min", "left-max") },
      right: { distr: distr("right-scale"), range: range("right-min", "right-max") }
    },
    series: [
      { label: "Time", value: function (u, ts) { return ts === null || ts === undefined ? "--" :
          dayText(new Date(ts * 1000)) + " " + timeText(new Date(ts * 1000)); } },
      { label: leftTitle, scale: "left", stroke: "#1f77b4", width: 1.5, paths: pathsFor(type),
        fill: fill ? "rgba(31, 119, 180, 0.15)" : undefined, value: fmt(decimals), spanGaps: false },
      { label: rightTitle, scale: "right", stroke: "#2ca02c", width: 1.5, paths: pathsFor(type),
        fill: fill ? "rgba(44, 160, 44, 0.12)" : undefined, spanGaps: false }
    ],
    axes: [
      { grid: { show: setting("vgrid") === "1", stroke: gridColour, width: 1 }, values: timeAxisValues },
      { scale: "left", side: 3, label: leftTitle, incrs: incrsFor("left-tick"),
        grid: { show: setting("hgrid") !== "0", stroke: gridColour, width: 1 } },
      { scale: "right", side: 1, label: rightTitle, incrs: incrsFor("right-tick"), grid: { show: false } }
    ],
    hooks: { drawClear: [drawBands] }
  };

  updateTexts(document);
  var chart = new uPlot(opts, data, chartEl);
  window.aerolynChart = chart;

  var pending = null;
  window.addEventListener("resize", function () {
    if (pending) cancelAnimationFrame(pending);
    pending = requestAnimationFrame(function () { pending = null; chart.setSize(size()); });
  });

  // Over HTTP the page follows new readings: every 30 s it asks the server about the page (HEAD)
  // and, when that shows a change, puts the new series into the chart in place (no reload, no
  // flicker). A server without Last-Modified or ETag gives only the length, which a sliding window
  // often keeps, so then the page itself is fetched and compared. In the program's own view the
  // program reloads the page itself.
  if (!/^https?:$/.test(location.protocol) || !window.fetch) return;

  function pageKey(doc) {
    return [text(doc, "series"), text(doc, "title"), text(doc, "subtitle"),
            (doc.getElementById("rssi") || { getAttribute: function () { return ""; } }).getAttribute("data-rssi")].join("\n");
  }
  var shownKey = pageKey(document);
  var lastHead = null;

  function update() {
    return fetch(location.href, { cache: "no-store" }).then(function (r) {
      if (!r.ok) return;
      return r.text().then(function (html) {
        var doc = new DOMParser().parseFromString(html, "text/html");
        var key = pageKey(doc);
        if (key === shownKey) return;
        var s = parseSeries(text(doc, "series"));
        updateTexts(doc);
        chart.setData(aligned(s[0], s[1]));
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
