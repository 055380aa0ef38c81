// Over HTTP the page follows new readings: every 30 s it asks the server about the page (HEAD, on
// the condition of a new tag) and, when that shows a change, reads the new page's data into the
// chart in place. A server without Last-Modified or ETag gives only the length, so then the page
// itself is fetched and compared. In the program's own view the program reloads the page itself.
(function (A) {
  "use strict";
  var D = A.data, REFRESH_MS = 30000;
  function $(id) { return document.getElementById(id); }

  function pageKey(doc) { return [D.text(doc, "readings"), D.text(doc, "latest-reading"), D.text(doc, "titles"), D.text(doc, "subtitle")].join("\n"); }

  function attach(P) {
    if (!/^https?:$/.test(location.protocol) || !window.fetch) return;
    var shownKey = pageKey(document), lastHead = null;

    function update() {
      return fetch(location.href, { cache: "no-store" }).then(function (r) {
        if (!r.ok) return;
        return r.text().then(function (html) {
          var doc = new DOMParser().parseFromString(html, "text/html");
          var key = pageKey(doc);
          if (key === shownKey) return;
          A.latest.showTitles(doc);
          $("subtitle").textContent = D.text(doc, "subtitle");
          P.show(D.json(doc, "readings"), D.json(doc, "latest-reading"));
          shownKey = key;
        });
      });
    }
    function check() {
      // With the tag of the page last seen, an unchanged page costs a 304 and no more.
      var tag = lastHead && lastHead.split("|")[2], ask = { method: "HEAD", cache: "no-store" };
      if (tag) ask.headers = { "If-None-Match": tag };
      return fetch(location.href, ask).then(function (res) {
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
  }

  A.refresh = { attach: attach };
})(window.Aerolyn = window.Aerolyn || {});
