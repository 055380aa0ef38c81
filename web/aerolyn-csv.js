// "Download CSV": the readings of the range on the screen, at full resolution, with the range in
// the file name. Where the screen shows only readings they are the page's own; where it shows
// buckets they come from the program (over HTTP) or from the data file (opened as a file).
(function (A) {
  "use strict";
  var D = A.data, HEADER = "time,co2 (ppm),humidity (%),signal (dBm)\r\n";

  function csvRows(pts) {
    var v = function (x) { return x === null || x === undefined ? "" : String(x); };
    return pts.map(function (p) { return [D.isoTime(p.t), v(p.co2), v(p.hum), v(p.rssi)].join(",") + "\r\n"; }).join("");
  }
  function fromDataFile(bytes, from, to) {
    var rows = [];
    bytes.split(/\r\n|\r|\n/).forEach(function (line) {
      var f = line.split(";").filter(function (s) { return s !== ""; });
      if (f.length < 3 || !/^-?[0-9]+$/.test(f[0])) return;
      var t = Number(f[0]);
      if (t < from || t > to) return;
      var n = function (s) { return s !== undefined && /^-?[0-9.]+$/.test(s) && isFinite(Number(s)) ? Number(s) : null; };
      rows.push({ t: t, co2: n(f[1]), hum: n(f[2]), rssi: n(f[3]) });
    });
    return rows;
  }
  // "2024-05-01_12-00": a moment, or its ISO text, as a file name may hold it.
  function nameOfText(iso) { return iso.slice(0, 16).replace("T", "_").replace(":", "-"); }
  function nameOf(t) { return nameOfText(D.isoTime(t)); }
  // Named by the first and the last reading it holds, not by the screen's edges, which may lie past
  // the data; without readings, by the range asked.
  function save(body, from, to) {
    var times = body.split("\r\n").slice(1).filter(Boolean);
    var first = times.length ? nameOfText(times[0]) : nameOf(from), last = times.length ? nameOfText(times[times.length - 1]) : nameOf(to);
    var a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob([body], { type: "text/csv" }));
    a.download = "readings-" + first + "-to-" + last + ".csv";
    document.body.appendChild(a);
    a.click();
    setTimeout(function () { URL.revokeObjectURL(a.href); a.remove(); }, 1000);
  }

  function attach(P) {
    document.getElementById("csv").addEventListener("click", function () {
      var x = P.chart.scales.x, from = Math.ceil(x.min), to = Math.floor(x.max);
      // The program is asked only for the time that holds data.
      if (P.dataMin !== null) { from = Math.max(from, Math.floor(P.dataMin)); to = Math.max(from, Math.min(to, Math.ceil(P.dataMax))); }
      var keep = function (body) { save(body, from, to); };
      var seen = P.visible();
      var readings = seen.filter(function (p) { return !p.bucket; });
      if (readings.length === seen.length) return keep(HEADER + csvRows(readings));
      if (/^https?:$/.test(location.protocol) && window.fetch) {
        fetch("chart-data.csv?from=" + from + "&to=" + to, { cache: "no-store" }).then(function (r) {
          if (!r.ok) throw new Error(r.status);
          return r.text();
        }).then(keep, function () { keep(HEADER + csvRows(readings)); });
        return;
      }
      // A room's page names its own data file; the window opens it with the program folder as base.
      var titles = D.json(document, "titles") || {};
      var xhr = new XMLHttpRequest();
      xhr.open("GET", typeof titles.data === "string" ? titles.data : "Data/HCData.txt");
      xhr.overrideMimeType("text/plain; charset=x-user-defined");
      xhr.onload = function () {
        var ok = xhr.status === 200 || xhr.status === 0 && xhr.responseText;
        keep(HEADER + csvRows(ok ? fromDataFile(xhr.responseText, from, to) : readings));
      };
      xhr.onerror = function () { keep(HEADER + csvRows(readings)); };
      xhr.send();
    });
  }

  A.csv = { attach: attach };
})(window.Aerolyn = window.Aerolyn || {});
