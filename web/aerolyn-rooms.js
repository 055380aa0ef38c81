// The rooms overview: reads rooms.json, shows every room as a card coloured by its CO2 band (the
// program's bands from rooms.json, and bad from the alert level on), the worst fresh room
// first and, unless its band is good, marked, rooms without a reading for the stale time marked
// stale, and a sparkline of the recent CO2. Polls for new readings as the chart page does, and
// keeps the ages current.
(function () {
  "use strict";
  var POLL_MS = 15000, TICK_MS = 5000;
  var last = null, fetchedAt = 0;

  function two(n) { return (n < 10 ? "0" : "") + n; }
  // The stamps are the local wall-clock time taken as UTC.
  function timeText(stamp) {
    var d = new Date(stamp * 1000);
    return two(d.getUTCHours()) + ":" + two(d.getUTCMinutes());
  }
  function dayText(stamp) {
    var d = new Date(stamp * 1000);
    return d.getUTCFullYear() + "-" + two(d.getUTCMonth() + 1) + "-" + two(d.getUTCDate());
  }
  // The program's bands, as every view colours by them, and "bad" from the alert level on.
  function band(co2, data) {
    if (co2 === null) return "none";
    if (co2 >= data.alert_ppm) return "bad";
    for (var i = 0; i < data.bands.length; i++)
      if (data.bands[i].below === null || co2 < data.bands[i].below) return data.bands[i].name;
    return "none";
  }
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function sparkline(values) {
    var ns = "http://www.w3.org/2000/svg";
    var svg = document.createElementNS(ns, "svg");
    svg.setAttribute("class", "spark");
    svg.setAttribute("viewBox", "0 0 100 20");
    svg.setAttribute("preserveAspectRatio", "none");
    svg.setAttribute("aria-hidden", "true");
    var lo = Math.min.apply(null, values), hi = Math.max.apply(null, values), span = hi - lo || 1;
    var pts = values.map(function (v, i) {
      var x = values.length > 1 ? (i * 100) / (values.length - 1) : 50;
      return x.toFixed(1) + "," + (18 - ((v - lo) * 16) / span).toFixed(1);
    });
    var line = document.createElementNS(ns, "polyline");
    line.setAttribute("points", pts.join(" "));
    svg.appendChild(line);
    return svg;
  }

  function show() {
    if (!last) return;
    var now = last.now + Math.round((Date.now() - fetchedAt) / 1000);
    var rooms = last.rooms.map(function (r) {
      return { r: r, stale: r.time === null || now - r.time >= last.stale_seconds };
    });
    // Fresh rooms by CO2, highest first; then the stale ones; then those without a reading.
    rooms.sort(function (a, b) {
      var ka = a.r.time === null ? 2 : a.stale ? 1 : 0, kb = b.r.time === null ? 2 : b.stale ? 1 : 0;
      if (ka !== kb) return ka - kb;
      return (b.r.co2 || 0) - (a.r.co2 || 0);
    });
    var list = document.getElementById("rooms");
    list.textContent = "";
    rooms.forEach(function (x, i) {
      var r = x.r, card = el("a", "room " + band(r.co2, last) + (x.stale ? " stale" : ""));
      card.href = r.page;
      card.appendChild(el("div", "name", r.name));
      if (x.stale) card.appendChild(el("span", "badge", r.time === null ? "no reading" : "stale"));
      // Good air everywhere has no worst room.
      else if (i === 0 && rooms.length > 1 && band(r.co2, last) !== "good") card.appendChild(el("span", "badge", "worst"));
      var co2 = el("div", "co2", r.co2 === null ? "\u2013" : String(Math.round(r.co2)));
      co2.appendChild(el("span", "unit", " ppm CO\u2082"));
      card.appendChild(co2);
      if (r.humidity !== null) card.appendChild(el("div", "humidity", "humidity " + r.humidity + " %"));
      if (r.time !== null) {
        var when = (now - r.time >= 86400 ? dayText(r.time) + " " : "") + timeText(r.time);
        card.appendChild(el("div", "when", (x.stale ? "last reading " : "at ") + when));
      }
      if (r.recent.length > 1) card.appendChild(sparkline(r.recent));
      card.setAttribute("data-room", r.name);
      list.appendChild(card);
    });
    document.getElementById("updated").textContent = "as of " + timeText(now);
  }

  function poll() {
    return fetch("rooms.json", { cache: "no-store" }).then(function (res) {
      if (!res.ok) throw new Error("rooms.json: " + res.status);
      return res.json();
    }).then(function (data) {
      last = data;
      fetchedAt = Date.now();
      document.getElementById("problem").hidden = true;
      show();
    }).catch(function (e) {
      var p = document.getElementById("problem");
      p.textContent = "The program does not answer (" + e.message + "); the values shown may be old.";
      p.hidden = false;
    });
  }

  window.aerolynRooms = { poll: poll, ready: poll() };
  setInterval(poll, POLL_MS);
  setInterval(show, TICK_MS);
})();
