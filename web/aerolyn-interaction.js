// What the user does with the chart: values at the cursor or a tap, range buttons, zoom by drag,
// wheel or pinch, panning by Shift-drag, a sideways wheel or two fingers, reset, and the chosen
// range kept over a reload of the page.
(function (A) {
  "use strict";
  var D = A.data;
  var RANGES = [[3600, "1 h"], [21600, "6 h"], [86400, "24 h"], [604800, "7 d"], [2592000, "30 d"]];
  function $(id) { return document.getElementById(id); }

  // "Dec 20 06:00–11:59", or with both dates when the span crosses midnight; with seconds for a
  // bucket of a minute or less, or one whose ends share their minute.
  function spanOf(m) {
    var last = m.t1, s = (m.w || 0) <= 60 || D.clock(m.t0) === D.clock(last);
    return D.dayName(m.t0) + " " + D.clock(m.t0, s) + "–" + (Math.floor(m.t0 / 86400) === Math.floor(last / 86400) ? "" : D.dayName(last) + " ") + D.clock(last, s);
  }
  // "No readings in this range" over an empty plot.
  function showEmpty(P, u) {
    var note = u.over.querySelector(".empty");
    if (!note) {
      note = document.createElement("div");
      note.className = "empty";
      note.textContent = "No readings in this range";
      u.over.appendChild(note);
    }
    note.hidden = !P.ready || P.visible().length > 0;
  }
  function rounded(v, places) { return v === null || v === undefined ? "–" : String(Math.round(v * Math.pow(10, places)) / Math.pow(10, places)); }
  function line(cls, lo, mean, hi, unit, places) {
    var el = document.createElement("div");
    var v = document.createElement("span"); v.className = cls; v.textContent = rounded(mean, places) + " " + unit;
    var r = document.createElement("span"); r.className = "range";
    r.textContent = " mean, lowest " + D.num(lo) + ", highest " + D.num(hi);
    el.appendChild(v); el.appendChild(r);
    return el;
  }

  // Values at the cursor (or a tap) beside the pointer: a reading's time and values, or a bucket's
  // span with its mean, lowest and highest values.
  function showTip(P, u) {
    var tip = $("tip"), i = u.cursor.idx, m = i === null || i === undefined ? null : P.cols.meta[i];
    if (!m || u.cursor.left < 0) { tip.hidden = true; return; }
    tip.innerHTML = "";
    var head = document.createElement("div");
    tip.appendChild(head);
    if (m.bucket) {
      head.textContent = spanOf(m);
      tip.appendChild(line("left", m.co2lo, m.co2, m.co2hi, "ppm", 0));
      tip.appendChild(line("right", m.humlo, m.hum, m.humhi, "%", 1));
    } else {
      head.textContent = D.dayName(m.t) + " " + D.clock(m.t, true);
      var vals = document.createElement("div");
      var l = document.createElement("span"); l.className = "left"; l.textContent = D.num(m.co2) + " ppm";
      var r = document.createElement("span"); r.className = "right"; r.textContent = D.num(m.hum) + " %";
      vals.appendChild(l); vals.appendChild(document.createTextNode("  ")); vals.appendChild(r);
      tip.appendChild(vals);
    }
    tip.hidden = false;
    var box = u.over.getBoundingClientRect();
    var x = box.left + u.cursor.left, y = box.top + u.cursor.top;
    var w = tip.offsetWidth, h = tip.offsetHeight;
    tip.style.left = Math.max(2, Math.min(window.innerWidth - w - 2, x + 12 + w > window.innerWidth ? x - w - 12 : x + 12)) + "px";
    tip.style.top = Math.max(2, Math.min(window.innerHeight - h - 2, y - h - 10 < 0 ? y + 14 : y - h - 10)) + "px";
  }

  // The chosen x range is kept over new data; the whole window is no choice.
  function onScale(P, u, key) {
    // uPlot sets its scales after the call that asked for them; until then there is nothing to mark.
    if (key !== "x" || !P.ready || u.scales.x.min === null) return;
    var x = u.scales.x, full = P.fullRange();
    var isAll = Math.abs(x.min - full[0]) < 1 && Math.abs(x.max - full[1]) < 1;
    P.view = isAll ? null : [x.min, x.max];
    if (P.spanChoice !== null && !(P.view && Math.abs(P.view[0] - P.lastRange(P.spanChoice)[0]) < 1 &&
                                   Math.abs(P.view[1] - P.lastRange(P.spanChoice)[1]) < 1)) P.spanChoice = null;
    markRange(u, isAll);
    remember(P);
  }
  // The program's own view loads the page anew after every reading: the choice outlives that.
  function remember(P) {
    try {
      sessionStorage.setItem("aerolyn-view", JSON.stringify(P.spanChoice !== null ? { span: P.spanChoice } :
                                                            P.view ? { min: P.view[0], max: P.view[1] } : null));
    } catch (e) { /* no storage here: the choice lasts as long as the page */ }
  }
  function restore(P) {
    var saved = null;
    try { saved = JSON.parse(sessionStorage.getItem("aerolyn-view") || "null"); } catch (e) { return; }
    if (!saved || P.dataMin === null) return;
    if (saved.span && P.dataMax - P.dataMin > saved.span) {
      P.spanChoice = saved.span;
      P.setView(P.lastRange(saved.span));
    } else if (isFinite(saved.min) && isFinite(saved.max) && saved.max > P.dataMin && saved.min < P.dataMax) {
      P.setView([saved.min, saved.max]);
    }
  }
  function markRange(u, isAll) {
    var x = u.scales.x, active = null;
    Array.prototype.forEach.call($("ranges").childNodes, function (b) {
      var s = b.getAttribute("data-span");
      var on = s === "all" ? isAll : !isAll && Math.abs(x.max - x.min - Number(s) * 1.01) < 1;
      b.classList.toggle("active", on);
      if (on) active = b;
    });
    $("reset").hidden = isAll || active !== null;
  }

  // Range buttons for the spans the window holds, "all", and a reset once zoomed.
  function buildRanges(P) {
    var rangesEl = $("ranges");
    rangesEl.innerHTML = "";
    var span = P.dataMin === null ? 0 : P.dataMax - P.dataMin;
    RANGES.forEach(function (r) {
      if (span <= r[0] * 1.2) return;
      var b = document.createElement("button");
      b.type = "button";
      b.textContent = r[1];
      b.setAttribute("data-span", r[0]);
      b.addEventListener("click", function () { P.spanChoice = r[0]; P.setView(P.lastRange(r[0])); });
      rangesEl.appendChild(b);
    });
    if (rangesEl.childNodes.length) {
      var all = document.createElement("button");
      all.type = "button";
      all.textContent = "all";
      all.setAttribute("data-span", "all");
      all.addEventListener("click", function () { P.setView(null); });
      rangesEl.appendChild(all);
    }
    onScale(P, P.chart, "x");
  }

  // Touch: a tap shows the values there, a sideways drag zooms to what it covered, two fingers pinch.
  function touch(P) {
    var chart = P.chart, over = chart.over, start = null, pinch = null;
    function local(t) { var r = over.getBoundingClientRect(); return { x: t.clientX - r.left, y: t.clientY - r.top }; }
    over.addEventListener("touchstart", function (e) {
      if (e.touches.length === 2) {
        var a = local(e.touches[0]), b = local(e.touches[1]);
        pinch = { d: Math.abs(a.x - b.x) || 1, min: chart.scales.x.min, max: chart.scales.x.max,
                  mid: chart.posToVal((a.x + b.x) / 2, "x"), x: (a.x + b.x) / 2 };
        start = null;
      } else if (e.touches.length === 1) {
        start = local(e.touches[0]);
        start.moved = false;
      }
      e.preventDefault();
    }, { passive: false });
    over.addEventListener("touchmove", function (e) {
      if (pinch && e.touches.length === 2) {
        // Apart or together zooms around the fingers' middle; both moving sideways pans.
        var a = local(e.touches[0]), b = local(e.touches[1]);
        var f = pinch.d / (Math.abs(a.x - b.x) || 1), per = (pinch.max - pinch.min) / over.clientWidth;
        var mid = pinch.mid - ((a.x + b.x) / 2 - pinch.x) * per * f;
        var lo = mid - (pinch.mid - pinch.min) * f, hi = mid + (pinch.max - pinch.mid) * f;
        if (hi - lo > 30) P.setView(clamp(P, lo, hi));
      } else if (start && e.touches.length === 1) {
        var p = local(e.touches[0]);
        if (Math.abs(p.x - start.x) > 8) start.moved = true;
        if (start.moved) {
          chart.setSelect({ left: Math.min(start.x, p.x), width: Math.abs(p.x - start.x), top: 0, height: over.clientHeight }, false);
          start.last = p;
        }
      }
      e.preventDefault();
    }, { passive: false });
    over.addEventListener("touchend", function (e) {
      if (start && !start.moved) {
        chart.setCursor({ left: start.x, top: start.y });
      } else if (start && start.moved && start.last) {
        var lo = chart.posToVal(Math.min(start.x, start.last.x), "x"), hi = chart.posToVal(Math.max(start.x, start.last.x), "x");
        chart.setSelect({ left: 0, width: 0, top: 0, height: 0 }, false);
        if (hi - lo > 30) P.setView([lo, hi]);
      }
      if (e.touches.length === 0) { start = null; pinch = null; }
      e.preventDefault();
    }, { passive: false });
  }

  // A range kept inside the whole window, its length kept where it can be.
  function clamp(P, lo, hi) {
    var full = P.fullRange(), len = Math.min(hi - lo, full[1] - full[0]);
    if (lo < full[0]) { lo = full[0]; hi = lo + len; }
    if (hi > full[1]) { hi = full[1]; lo = hi - len; }
    return [lo, hi];
  }

  // Desktop: the wheel zooms around the pointer (a sideways wheel or trackpad pans), and a drag
  // with Shift held, or with the middle button, pans; a plain drag still zooms to what it covers.
  function mouse(P) {
    var chart = P.chart, over = chart.over, pan = null;
    over.addEventListener("wheel", function (e) {
      var x = chart.scales.x, per = (x.max - x.min) / over.clientWidth;
      e.preventDefault();
      if (Math.abs(e.deltaX) > Math.abs(e.deltaY)) return P.setView(clamp(P, x.min + e.deltaX * per, x.max + e.deltaX * per));
      var at = chart.posToVal(e.clientX - over.getBoundingClientRect().left, "x");
      var f = e.deltaY > 0 ? 1.25 : 0.8, lo = at - (at - x.min) * f, hi = at + (x.max - at) * f;
      if (hi - lo > 30) P.setView(clamp(P, lo, hi));
    }, { passive: false });
    over.addEventListener("mousedown", function (e) {
      if (!(e.button === 1 || e.button === 0 && e.shiftKey)) return;
      pan = { x: e.clientX, min: chart.scales.x.min, max: chart.scales.x.max };
      // Before uPlot's own handler on the same element, which would start a zoom selection.
      e.preventDefault();
      e.stopImmediatePropagation();
    }, true);
    window.addEventListener("mousemove", function (e) {
      if (!pan) return;
      var d = (e.clientX - pan.x) * (pan.max - pan.min) / over.clientWidth;
      P.setView(clamp(P, pan.min - d, pan.max - d));
    });
    window.addEventListener("mouseup", function () { pan = null; });
  }

  // Hooks the chart needs from its start.
  function prepare(P, opts) {
    opts.hooks.setCursor.push(function (u) { showTip(P, u); });
    opts.hooks.setScale.push(function (u, key) { onScale(P, u, key); });
    opts.hooks.draw.push(function (u) { showEmpty(P, u); });
  }
  function attach(P) {
    var chart = P.chart;
    $("chart").appendChild($("reset"));
    chart.over.addEventListener("mouseleave", function () { $("tip").hidden = true; });
    chart.over.addEventListener("dblclick", function () { P.setView(null); });
    $("reset").addEventListener("click", function () { P.setView(null); });
    touch(P);
    mouse(P);
    restore(P);
    P.onShow.push(function () { buildRanges(P); });
  }

  A.interaction = { prepare: prepare, attach: attach };
})(window.Aerolyn = window.Aerolyn || {});
