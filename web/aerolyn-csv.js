// "Download CSV": the window's readings. A window shown partly as buckets takes its readings from
// the data file; the page's own readings are what is left when that cannot be read.
(function (A) {
  "use strict";
  var D = A.data;

  function csvRows(pts) {
    var v = function (x) { return x === null || x === undefined ? "" : String(x); };
    return pts.map(function (p) { return [D.isoTime(p.t), v(p.co2), v(p.hum), v(p.rssi)].join(","); });
  }
  function fromDataFile(bytes, start) {
    var rows = [], runningMax = -Infinity, inside = false;
    bytes.split(/\r\n|\r|\n/).forEach(function (line) {
      var f = line.split(";").filter(function (s) { return s !== ""; });
      if (!f.length) return;
      var t = parseInt(f[0], 10);
      if (isFinite(t)) runningMax = Math.max(runningMax, t);
      if (!inside && runningMax >= start) inside = true;
      if (!inside || f.length < 3 || !isFinite(t)) return;
      var n = function (s) { return s !== undefined && /^-?[0-9.]+$/.test(s) && isFinite(Number(s)) ? Number(s) : null; };
      rows.push({ t: t, co2: n(f[1]), hum: n(f[2]), rssi: n(f[3]) });
    });
    return rows;
  }
  function save(P, rows) {
    var body = "time,co2 (ppm),humidity (%),signal (dBm)\r\n" + csvRows(rows).join("\r\n") + (rows.length ? "\r\n" : "");
    var a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob([body], { type: "text/csv" }));
    a.download = "readings-" + (P.dataMax === null ? "none" : D.isoTime(P.dataMax).slice(0, 10)) + ".csv";
    document.body.appendChild(a);
    a.click();
    setTimeout(function () { URL.revokeObjectURL(a.href); a.remove(); }, 1000);
  }

  function attach(P) {
    document.getElementById("csv").addEventListener("click", function () {
      var shown = P.shown, readings = shown.pts.filter(function (p) { return !p.bucket; });
      if (!shown.pts.some(function (p) { return p.bucket; })) return save(P, readings);
      var xhr = new XMLHttpRequest();
      xhr.open("GET", "Data/HCData.txt");
      xhr.overrideMimeType("text/plain; charset=x-user-defined");
      xhr.onload = function () {
        save(P, xhr.status === 200 || xhr.status === 0 && xhr.responseText ? fromDataFile(xhr.responseText, shown.start) : readings);
      };
      xhr.onerror = function () { save(P, readings); };
      xhr.send();
    });
  }

  A.csv = { attach: attach };
})(window.Aerolyn = window.Aerolyn || {});
