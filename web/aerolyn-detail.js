// Finer data for a zoomed range: over HTTP, when a zoom or a range shows buckets and fewer points
// than the chart is wide, the page asks the program for that range's readings (chart-data beside
// the page) and shows them in place of the buckets there.
(function (A) {
  "use strict";
  var D = A.data, WAIT_MS = 150;

  function attach(P) {
    if (!/^https?:$/.test(location.protocol) || !window.fetch) return;
    var timer = null, asked = 0;

    function check() {
      timer = null;
      var u = P.chart, x = u.scales.x;
      if (P.dataMin === null || x.min === null) return;
      var seen = P.visible(), wide = u.bbox.width / (window.devicePixelRatio || 1);
      if (!seen.some(function (p) { return p.bucket; }) || seen.length >= wide / 2) return;
      var from = Math.ceil(x.min), to = Math.floor(x.max), f = P.finer;
      // What was fetched already covers this range finely enough.
      if (f && f.from <= from && f.to >= to && to - from > (f.to - f.from) / 2) return;
      var mine = ++asked;
      fetch("chart-data?from=" + from + "&to=" + to, { cache: "no-store" }).then(function (r) {
        return r.ok ? r.json() : null;
      }).then(function (island) {
        if (!island || mine !== asked) return;
        P.finer = { from: from, to: to, pts: D.decode(island).pts };
        P.redrawKept();
      }).catch(function () { /* the server may be restarting: the buckets stay */ });
    }

    P.chart.hooks.setScale = P.chart.hooks.setScale || [];
    P.chart.hooks.setScale.push(function (u, key) {
      if (key !== "x") return;
      if (timer) clearTimeout(timer);
      timer = setTimeout(check, WAIT_MS);
    });
    check();
  }

  A.detail = { attach: attach };
})(window.Aerolyn = window.Aerolyn || {});
