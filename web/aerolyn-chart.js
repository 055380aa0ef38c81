// The chart page's script: draws the readings of the page's data islands with uPlot and ties the
// page's parts together: the data (aerolyn-data.js), axes and bands (aerolyn-axes.js), the titles
// and latest values (aerolyn-latest.js), what the user does (aerolyn-interaction.js), finer data
// for a zoomed range (aerolyn-detail.js), the CSV download (aerolyn-csv.js) and following new
// readings (aerolyn-refresh.js). A template that loads only this script gets the others loaded
// from beside it.
(function () {
  "use strict";
  var PARTS = ["data", "axes", "latest", "interaction", "detail", "csv", "refresh"], TICK_MS = 15000;

  function start(A) {
    var D = A.data, chartEl = document.getElementById("chart");
    A.latest.showTitles(document);
    A.latest.showRoomsLink();
    // The page's state, shared by its parts.
    var P = { shown: null, latest: null, cols: null, dataMin: null, dataMax: null, chart: null, ready: false,
              finer: null,       // {from, to, pts}: finer points for a range, fetched from the program
              view: null,        // the x range chosen by a range button or a zoom; null: all of it
              spanChoice: null,  // the seconds of the range button chosen: it follows new readings
              onShow: [] };

    P.load = function (island, last) {
      P.shown = D.decode(island);
      P.latest = last;
      P.combine();
      var pts = P.shown.pts;
      P.dataMin = pts.length ? pts[0].t0 : null;
      P.dataMax = pts.length ? pts[pts.length - 1].t1 : null;
    };
    // The page's own points, with finer ones fetched for a zoomed range in their place.
    P.combine = function () {
      var pts = P.shown.pts, f = P.finer;
      if (f) pts = D.merge(pts, f.pts, f.from, f.to);
      P.cols = D.columns(pts, P.shown.usual);
    };
    // The points inside the x range shown.
    P.visible = function () {
      var x = P.chart.scales.x;
      return P.cols.meta.filter(function (p) { return p && p.t >= x.min && p.t <= x.max; });
    };
    // The axis reaches the present moment, so a quiet sensor shows as empty time at the right. The
    // moment moves on with the page's tick, not with every call, so that ranges compare equal.
    P.now = D.nowStamp();
    P.end = function () { return P.dataMax === null ? P.now : Math.max(P.now, P.dataMax); };
    P.fullRange = function () {
      var end = P.end();
      if (P.dataMin === null) return [end - 3600, end];
      var span = P.dataMax - P.dataMin;
      // One point gets ten minutes of axis, points within a minute two minutes.
      var pad = span === 0 ? 300 : span < 120 ? (120 - span) / 2 + 2 : span * 0.01;
      return [P.dataMin - pad, end + pad];
    };
    P.lastRange = function (span) { var end = P.end(); return [end - span, end + span * 0.01]; };
    P.setView = function (range) {
      P.view = range;
      var r = range || P.fullRange();
      P.chart.setScale("x", { min: r[0], max: r[1] });
    };
    // New points in place of the old, drawn at once over the range on screen: setData without
    // resetting the scales would keep the old drawing, and the tooltip would read unseen points.
    P.redrawKept = function () {
      var x = P.chart.scales.x, min = x.min, max = x.max;
      P.combine();
      P.chart.setData(P.cols.data, false);
      P.chart.setScale("x", { min: min, max: max });
      // The cursor's index was into the old points; it is found again once they are drawn.
      var c = P.chart.cursor;
      if (c.left >= 0) Promise.resolve().then(function () { P.chart.setCursor({ left: c.left, top: c.top }); });
    };
    P.showLatest = function () { A.latest.show(P); };
    // Time goes on: a range chosen by a button, or the whole window, slides with it.
    P.tick = function () {
      P.now = D.nowStamp();
      if (P.spanChoice !== null) P.setView(P.lastRange(P.spanChoice));
      else if (P.view === null) P.setView(null);
      P.showLatest();
    };
    P.show = function (island, last) {
      P.now = D.nowStamp();
      P.load(island, last);
      P.chart.setData(P.cols.data, true);
      P.setView(P.spanChoice !== null ? P.lastRange(P.spanChoice) : P.view);
      P.onShow.forEach(function (f) { f(); });
    };

    P.load(D.json(document, "readings"), D.json(document, "latest-reading"));
    // The legend says what the shaded band around a line is.
    var legend = document.getElementById("legend");
    if (legend && !legend.querySelector(".key.band")) {
      var key = document.createElement("span");
      key.className = "key band";
      legend.appendChild(key);
      legend.appendChild(document.createTextNode("lowest to highest"));
    }
    var opts = A.axes.options(chartEl);
    A.interaction.prepare(P, opts);
    P.chart = new uPlot(opts, P.cols.data, chartEl);
    // uPlot fits the axis to the data; ours gives one point or one minute a few minutes.
    P.setView(null);
    P.ready = true;
    window.aerolynChart = P.chart;

    function sizeChart() {
      var w = Math.max(200, chartEl.clientWidth), h = Math.max(120, chartEl.clientHeight);
      if (w !== P.chart.width || h !== P.chart.height) P.chart.setSize({ width: w, height: h });
    }
    if (window.ResizeObserver) new ResizeObserver(sizeChart).observe(chartEl);
    window.addEventListener("resize", sizeChart);
    if (window.matchMedia) {
      var dark = window.matchMedia("(prefers-color-scheme: dark)");
      if (dark.addEventListener) dark.addEventListener("change", function () { P.chart.redraw(false, true); });
    }

    A.interaction.attach(P);
    A.csv.attach(P);
    A.detail.attach(P);
    P.onShow.push(P.showLatest);
    P.onShow.forEach(function (f) { f(); });
    setInterval(P.tick, TICK_MS);
    window.aerolynTick = P.tick;
    A.refresh.attach(P);
  }

  // The parts load in order, each by its own script element, over file:// as over HTTP.
  var A = window.Aerolyn || {}, missing = PARTS.filter(function (p) { return !A[p]; });
  if (!missing.length) return start(A);
  var here = document.currentScript ? document.currentScript.src.replace(/[^\/]*$/, "") : "js/";
  missing.forEach(function (p, i) {
    var s = document.createElement("script");
    s.src = here + "aerolyn-" + p + ".js";
    s.async = false;
    if (i === missing.length - 1) s.onload = function () { start(window.Aerolyn); };
    document.head.appendChild(s);
  });
})();
