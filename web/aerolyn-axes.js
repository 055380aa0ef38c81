// The chart's axes and bands: time labels by the step between ticks, the value ranges of both
// axes, the CO2 bands behind the data, and the uPlot options for series and axes.
(function (A) {
  "use strict";
  var D = A.data;

  function css(name) { return getComputedStyle(document.documentElement).getPropertyValue(name).trim(); }

  // Time axis labels by the step between ticks: seconds, minutes with the date where it changes,
  // days, months.
  function timeLabels(u, splits, axisIdx, space, incr) {
    var prevDay = null, prevYear = null;
    var labels = splits.map(function (t, i) {
      var d = D.utc(t), day = Math.floor(t / 86400), year = d.getUTCFullYear(), label;
      if (incr < 60) label = D.clock(t, true) + (i === 0 ? "\n" + D.dayName(t) : "");
      else if (incr < 86400) label = D.clock(t) + (day !== prevDay ? "\n" + D.dayName(t) : "");
      else if (incr < 28 * 86400) label = D.dayName(t) + (year !== prevYear && i === 0 ? "\n" + year : "");
      else label = D.MONTHS[d.getUTCMonth()] + (year !== prevYear ? "\n" + year : "");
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
    D.BANDS.forEach(function (bd) {
      var top = isFinite(bd.to) ? u.valToPos(bd.to, "left", true) : b.top;
      var bottom = isFinite(bd.from) ? u.valToPos(bd.from, "left", true) : b.top + b.height;
      top = Math.max(top, b.top);
      bottom = Math.min(bottom, b.top + b.height);
      if (bottom <= top) return;
      ctx.fillStyle = css("--band-" + bd.name);
      ctx.fillRect(b.left, top, b.width, bottom - top);
    });
    ctx.restore();
  }
  // Each band named once, quietly, at the left where the oldest data is, over the lines on a
  // backing of the page's colour so that the data never hides it.
  function nameBands(u) {
    var ctx = u.ctx, b = u.bbox, small = Math.round(10 * devicePixelRatio), pad = Math.round(2 * devicePixelRatio);
    ctx.save();
    ctx.font = small + "px " + getComputedStyle(document.body).fontFamily;
    ctx.textAlign = "left";
    ctx.textBaseline = "top";
    D.BANDS.forEach(function (bd) {
      var top = Math.max(isFinite(bd.to) ? u.valToPos(bd.to, "left", true) : b.top, b.top);
      var bottom = Math.min(isFinite(bd.from) ? u.valToPos(bd.from, "left", true) : b.top + b.height, b.top + b.height);
      if (bottom - top <= small * 1.6) return;
      var x = b.left + 4 * devicePixelRatio, y = top + 3 * devicePixelRatio, w = ctx.measureText(bd.name).width;
      ctx.globalAlpha = 0.75;
      ctx.fillStyle = css("--bg");
      ctx.fillRect(x - pad, y - pad, w + 2 * pad, small + 2 * pad);
      ctx.globalAlpha = 1;
      ctx.fillStyle = css("--muted");
      ctx.fillText(bd.name, x, y);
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

  function plain(u, splits) { return splits.map(function (v) { return String(Math.round(v * 100) / 100); }); }
  function axisStroke() { return css("--muted"); }
  // Where there is no room for the axis titles, each axis's values in its series' colour tell
  // which is which, as the legend's keys show.
  function tone(name) { return function () { return css(name); }; }
  function gridStroke() { return css("--grid"); }

  // Buckets at most a few pixels wide are drawn as columns from their lowest to their highest value,
  // each at least a pixel wide and in a solid tone, so a short peak keeps its height at any zoom;
  // a line through their means would only zigzag there.
  var DENSE_PX = 2.5, dense = false;
  function measureDensity(u) {
    var d = u.data, x = u.scales.x, n = 0;
    for (var i = 0; i < d[0].length; i++) if (d[0][i] >= x.min && d[0][i] <= x.max && d[2][i] !== null && d[2][i] !== d[3][i]) n++;
    dense = n > 0 && u.bbox.width / devicePixelRatio / n <= DENSE_PX;
  }
  function drawColumns(u) {
    if (!dense) return;
    var d = u.data, x = u.scales.x, b = u.bbox, ctx = u.ctx, px = devicePixelRatio;
    ctx.save();
    ctx.beginPath();
    ctx.rect(b.left, b.top, b.width, b.height);
    ctx.clip();
    [[5, 6, "right", "--right-column"], [2, 3, "left", "--left-column"]].forEach(function (s) {
      ctx.fillStyle = css(s[3]);
      var prev = null;
      for (var i = 0; i < d[0].length; i++) {
        var hi = d[s[0]][i], lo = d[s[1]][i];
        if (hi === null || lo === null) { prev = null; continue; }
        // Each column reaches its neighbour's, so that a slope stays one stroke.
        var own = [lo, hi];
        if (prev) { lo = Math.min(lo, prev[1]); hi = Math.max(hi, prev[0]); }
        prev = own;
        if (d[0][i] < x.min || d[0][i] > x.max) continue;
        var at = u.valToPos(d[0][i], "x", true), next = i + 1 < d[0].length && d[s[0]][i + 1] !== null ? u.valToPos(d[0][i + 1], "x", true) : at + px;
        var w = Math.max(px, Math.min(next - at, DENSE_PX * px)), top = u.valToPos(hi, s[2], true), bottom = u.valToPos(lo, s[2], true);
        ctx.fillRect(Math.round(at - w / 2), Math.round(top), Math.ceil(w), Math.max(px, Math.round(bottom - top)));
      }
    });
    ctx.restore();
  }
  function whenSparse(name) { return function () { return dense ? "transparent" : css(name); }; }

  // A band's edge: no line of its own, no points.
  function edge(label, scale) {
    return { label: label, scale: scale, stroke: "transparent", width: 0, points: { show: false }, spanGaps: false };
  }

  // The uPlot options of the page's chart, sized to el; hooks are added by the other parts.
  function options(el) {
    var narrow = el.clientWidth < 600, leftTitle = D.text(document, "left-title"), rightTitle = D.text(document, "right-title");
    return {
      width: Math.max(200, el.clientWidth),
      height: Math.max(120, el.clientHeight),
      legend: { show: false },
      cursor: { drag: { x: true, y: false, setScale: true },
                points: { size: function (u, i) { return i === 1 || i === 4 ? 7 : 0; } } },
      scales: {
        x: { time: true },
        left: { range: leftRange },
        right: { range: rightRange }
      },
      // Each series is a line through the means and a band from the lowest to the highest value;
      // at full resolution the three are one reading and the band has no height.
      series: [
        {},
        { label: leftTitle, scale: "left", stroke: whenSparse("--left"), width: 1.5, spanGaps: false },
        edge(leftTitle + " highest", "left"),
        edge(leftTitle + " lowest", "left"),
        { label: rightTitle, scale: "right", stroke: whenSparse("--right"), width: 1.5, spanGaps: false },
        edge(rightTitle + " highest", "right"),
        edge(rightTitle + " lowest", "right")
      ],
      bands: [
        { series: [2, 3], fill: whenSparse("--left-band") },
        { series: [5, 6], fill: whenSparse("--right-band") }
      ],
      axes: [
        { stroke: axisStroke, grid: { stroke: gridStroke, width: 1 }, ticks: { stroke: gridStroke }, values: timeLabels, space: 64 },
        { scale: "left", side: 3, stroke: narrow ? tone("--left-text") : axisStroke, grid: { stroke: gridStroke, width: 1 }, ticks: { stroke: gridStroke },
          size: 48, values: plain, label: narrow ? null : leftTitle, labelSize: narrow ? 0 : 18 },
        { scale: "right", side: 1, stroke: narrow ? tone("--right-text") : axisStroke, grid: { show: false }, ticks: { stroke: gridStroke },
          size: 40, values: plain, label: narrow ? null : rightTitle, labelSize: narrow ? 0 : 18 }
      ],
      hooks: { drawClear: [measureDensity, drawBands], drawAxes: [drawColumns], draw: [nameBands], setCursor: [], setScale: [] }
    };
  }

  A.axes = { css: css, options: options };
})(window.Aerolyn = window.Aerolyn || {});
