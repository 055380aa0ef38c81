// The page's texts: the titles as the owner typed them, and the latest values large at the top with
// their time and the warning once readings are well overdue (also while the page stays open).
(function (A) {
  "use strict";
  var D = A.data;
  function $(id) { return document.getElementById(id); }

  // The titles as the owner typed them, whatever they hold, as text.
  function showTitles(doc) {
    var t = D.json(doc, "titles") || {};
    var title = typeof t.title === "string" ? t.title : "";
    $("title").textContent = title;
    $("left-title").textContent = typeof t.left === "string" ? t.left : "";
    $("right-title").textContent = typeof t.right === "string" ? t.right : "";
    document.title = title || "Aerolyn";
  }

  function show(P) {
    var el = $("latest"), stale = $("stale"), now = D.nowStamp(), latest = P.latest;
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
    co2.textContent = D.num(latest.co2) + " ppm";
    var rest = document.createElement("span");
    rest.textContent = " · " + (latest.hum === null ? "–" : Math.round(latest.hum)) + " %";
    var when = document.createElement("span");
    when.className = "when";
    var sep = document.createElement("span");
    sep.className = "sep";
    sep.textContent = " · ";
    when.appendChild(sep);
    when.appendChild(document.createTextNode(D.whenText(latest.t, now) + ", " + D.agoText(Math.max(0, ago))));
    el.appendChild(co2); el.appendChild(rest); el.appendChild(when);
    if (latest.co2 !== null && D.band(latest.co2)) el.classList.add(D.band(latest.co2));
    var overdue = D.overdue(ago, P.shown.usual);
    el.classList.toggle("stale", overdue);
    stale.hidden = !overdue;
    stale.textContent = overdue ? "No reading since " + D.whenText(latest.t, now) + " (" + D.agoText(ago) + ")" : "";
    el.title = latest.rssi === null ? "" : "Signal " + latest.rssi + " dBm";
  }

  // With rooms, a link to the overview of them all. Asked of the program, so a page opened as a
  // file, or served without rooms, has none.
  function showRoomsLink() {
    var heading = $("heading");
    if (!heading || $("rooms-link") || !/^https?:$/.test(location.protocol) || typeof fetch !== "function") return;
    fetch("/rooms.json", { cache: "no-store" }).then(function (r) {
      return r.ok ? r.json() : null;
    }).then(function (o) {
      if (!o || !Array.isArray(o.rooms) || o.rooms.length < 2 || $("rooms-link")) return;
      var a = document.createElement("a");
      a.id = "rooms-link";
      a.href = "/Rooms.htm";
      a.textContent = "All rooms";
      heading.appendChild(a);
    }).catch(function () {});
  }

  A.latest = { show: show, showTitles: showTitles, showRoomsLink: showRoomsLink };
})(window.Aerolyn = window.Aerolyn || {});
