// Detail chosen by the pixels, over HTTP: whenever a drawn bucket is wider than about two CSS
// pixels, or buckets share the screen with readings denser than the pixels, the page asks the
// program for the range on screen (with a margin) at the plot's width, and shows that answer in
// place of everything there: one resolution on screen, readings where they fit, else a bucket a
// pixel column. Dense readings beside buckets that are narrow already are gathered on the page.
(function (A) {
  "use strict";
  var D = A.data, WAIT_MS = 150, WIDE_PX = 2, MARGIN = 0.25;

  function attach(P) {
    if (!/^https?:$/.test(location.protocol) || !window.fetch) return;
    var timer = null, asked = 0;

    function plotWidth() { return Math.max(1, P.chart.bbox.width / (window.devicePixelRatio || 1)); }

    // The range to ask for, or null when what is drawn is fine enough.
    function wanted() {
      var u = P.chart, x = u.scales.x;
      if (P.dataMin === null || x.min === null || x.max <= x.min) return null;
      var px = plotWidth(), perPx = (x.max - x.min) / px, f = P.finer;
      if (f && f.from <= x.min && f.to >= x.max && (f.raw || f.perPx <= perPx * 1.5)) return null;
      var buckets = 0, wide = false, readings = [];
      P.visible().forEach(function (p) {
        if (!p.bucket) return readings.push(p.t);
        buckets++;
        if (Math.max(p.w || 0, p.t1 - p.t0) / perPx > WIDE_PX) wide = true;
      });
      if (!buckets) return null;  // readings alone are the finest there is
      var dense = readings.length > 1 && (readings[readings.length - 1] - readings[0]) / perPx < readings.length;
      if (!wide && !dense) return null;
      if (!wide && P.shown.width > 0) {
        // Narrow buckets beside dense readings: the page's own readings, gathered on the same
        // slots, make one resolution without asking.
        var own = P.shown.pts.filter(function (p) { return !p.bucket; });
        return { local: { from: own[0].t, to: own[own.length - 1].t, pts: D.bucketize(own, P.shown.width), raw: false, perPx: 0 } };
      }
      var span = x.max - x.min;
      var from = Math.max(P.dataMin, Math.floor(x.min - span * MARGIN)), to = Math.min(P.dataMax, Math.ceil(x.max + span * MARGIN));
      // Whole buckets of the page's own data go, so that no time is left to neither answer.
      P.shown.pts.forEach(function (p) {
        if (!p.bucket) return;
        if (p.t0 < from && p.t1 >= from) from = p.t0;
        if (p.t0 <= to && p.t1 > to) to = p.t1;
      });
      if (to < from) return null;
      return { from: from, to: to, points: Math.max(1, Math.round(px * (to - from) / span)) };
    }

    function check() {
      timer = null;
      var ask = wanted();
      if (!ask) return;
      if (ask.local) {
        ++asked;  // an answer still on its way would draw over it
        P.finer = ask.local;
        return P.redrawKept();
      }
      var mine = ++asked;
      fetch("chart-data?from=" + ask.from + "&to=" + ask.to + "&points=" + ask.points, { cache: "no-store" }).then(function (r) {
        return r.ok ? r.json() : null;
      }).then(function (island) {
        if (!island || mine !== asked) return;
        P.finer = { from: ask.from, to: ask.to, pts: D.decode(island).pts, raw: !island.buckets,
                    perPx: (ask.to - ask.from) / ask.points };
        P.redrawKept();
      }).catch(function () { /* the server may be restarting: what is drawn stays */ });
    }
    function later() {
      if (timer) clearTimeout(timer);
      timer = setTimeout(check, WAIT_MS);
    }

    P.chart.hooks.setScale = P.chart.hooks.setScale || [];
    P.chart.hooks.setScale.push(function (u, key) { if (key === "x") later(); });
    P.chart.hooks.setSize = P.chart.hooks.setSize || [];
    P.chart.hooks.setSize.push(later);
    check();
  }

  A.detail = { attach: attach };
})(window.Aerolyn = window.Aerolyn || {});
