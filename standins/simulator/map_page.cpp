/*
 * Chooses the range the map opens at and holds the whole map page as one string. In the page,
 * poll() fetches /state and /objects together, stores the user, the objects and the fitting range,
 * and calls draw(). It sets its next timer only after an answer or a failure, so two polls never
 * overlap. draw() leaves the screen position of each object in drawn, which the mousemove handler
 * searches for the nearest symbol under 12 pixels away. The wheel clears autoRange, so later polls
 * leave the zoom alone until a double-click sets it again. Field names in the script must match
 * the server's JSON.
 */
#include "map_page.h"

#include <initializer_list>

namespace vsim {

// Takes nautical miles and returns a range in nautical miles. Zero, as when there is no object to
// measure, gives the smallest range of 1. The result never exceeds 200, the same upper limit the
// page's wheel handler keeps.
double gf_mapRangeNm(double farthestNm) {
    // The steps must stay in ascending order, because the first one that fits is returned; with a
    // larger step in front, near objects would be drawn crowded around the centre.
    for (const double range : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0}) {
        // Only nine tenths of a range count as usable, which leaves the outer tenth for the symbol
        // and the tail text. For 1.5 nm the first test is 1.5 <= 0.9 and fails, the second is 1.5
        // <= 1.8 and gives 2. For 4.6 nm the range of 5 fails, since it reaches only 4.5, and 10
        // is returned.
        if (farthestNm <= 0.9 * range) {
            return range;
        }
    }
    // Reached for distances above 90 nm, which is 0.9 of the last step, so 95 nm already gives
    // 200. There is no margin test here, because no larger range follows. A distance that is not a
    // number fails each comparison and ends here too.
    return 200.0;
}

// No outside files: the page must work on a machine without a network.
const char* const kMapPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>vorn-simulator map</title>
<style>
  html, body { margin: 0; height: 100%; background: #10161c; color: #d8dee4; font: 13px sans-serif; }
  #map { display: block; width: 100%; height: 100%; cursor: crosshair; }
  #info { position: fixed; left: 8px; top: 8px; background: rgba(16,22,28,0.8); padding: 6px 8px; }
  #tip { position: fixed; display: none; background: #f4f4e8; color: #111; padding: 3px 6px;
         border-radius: 3px; pointer-events: none; white-space: pre; }
  .live { color: #4fc3f7; } .static { color: #ffb74d; } .foreign { color: #9e9e9e; } .user { color: #81c784; }
</style>
</head>
<body>
<canvas id="map"></canvas>
<div id="info">
  <span class="user">&#9650; user</span> &nbsp; <span class="live">&#9650; live</span> &nbsp;
  <span class="static">&#9650; static</span> &nbsp; <span class="foreign">&#9650; simulator's own</span><br>
  <span id="counts">waiting for /objects</span> &nbsp; range <span id="range"></span> nm
  <span id="mode"></span>
</div>
<div id="tip"></div>
<script>
"use strict";
const canvas = document.getElementById("map");
const ctx = canvas.getContext("2d");
const tip = document.getElementById("tip");
let rangeNm = 2;
// The range follows the simulator's choice (every object inside) until the wheel zooms.
let autoRange = true;
let fittingRange = 2;
let user = null;
let objects = [];
let drawn = [];

function kind(o) {
  if (o.foreign) return "foreign";
  return o.tail.endsWith("*") ? "static" : "live";
}
const colours = { live: "#4fc3f7", static: "#ffb74d", foreign: "#9e9e9e", user: "#81c784" };

// Nautical miles east and north of the user aircraft.
function offset(o) {
  const east = (o.lon - user.lon) * 60 * Math.cos(user.lat * Math.PI / 180);
  const north = (o.lat - user.lat) * 60;
  return [east, north];
}

function aircraft(x, y, heading, colour, size) {
  ctx.save();
  ctx.translate(x, y);
  ctx.rotate(heading);
  ctx.beginPath();
  ctx.moveTo(0, -size);
  ctx.lineTo(size * 0.6, size * 0.8);
  ctx.lineTo(0, size * 0.4);
  ctx.lineTo(-size * 0.6, size * 0.8);
  ctx.closePath();
  ctx.fillStyle = colour;
  ctx.fill();
  ctx.restore();
}

// "0.25 nm", "12.5 nm", "200 nm": three significant digits at most.
function nm(value) {
  return Number(value.toPrecision(3)).toString() + " nm";
}

function draw() {
  canvas.width = window.innerWidth;
  canvas.height = window.innerHeight;
  ctx.fillStyle = "#10161c";
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  document.getElementById("range").textContent = Number(rangeNm.toPrecision(3)).toString();
  document.getElementById("mode").textContent = autoRange
    ? "(holds every object; wheel to zoom)" : "(wheel to zoom, double-click to hold every object)";
  if (!user) return;
  const cx = canvas.width / 2, cy = canvas.height / 2;
  const scale = Math.min(cx, cy) / rangeNm; // pixels a nautical mile
  ctx.strokeStyle = "#2a3845";
  ctx.fillStyle = "#6c7f90";
  for (const r of [0.25, 0.5, 1]) {
    const radius = r * rangeNm * scale;
    ctx.beginPath();
    ctx.arc(cx, cy, radius, 0, 2 * Math.PI);
    ctx.stroke();
    ctx.fillText(nm(r * rangeNm), cx + 4, cy - radius - 4);
  }
  drawn = [];
  const counts = { live: 0, static: 0, foreign: 0 };
  for (const o of objects) {
    const k = kind(o);
    counts[k]++;
    const [e, n] = offset(o);
    const x = cx + e * scale, y = cy - n * scale;
    aircraft(x, y, o.heading, colours[k], 9);
    ctx.fillStyle = colours[k];
    ctx.fillText(o.tail, x + 10, y + 4);
    drawn.push({ x: x, y: y, o: o, k: k });
  }
  aircraft(cx, cy, user.heading, colours.user, 11);
  document.getElementById("counts").textContent =
    counts.live + " live, " + counts.static + " static, " + counts.foreign + " own";
}

canvas.addEventListener("mousemove", function (ev) {
  let best = null, bestD = 12;
  for (const d of drawn) {
    const dist = Math.hypot(d.x - ev.clientX, d.y - ev.clientY);
    if (dist < bestD) { best = d; bestD = dist; }
  }
  if (!best) { tip.style.display = "none"; return; }
  const o = best.o;
  tip.textContent = o.tail + " (" + best.k + ")\n" + o.title + "\n" + Math.round(o.altFt) + " ft" +
    (o.onGround ? ", on the ground" : "") + ", id " + o.id;
  tip.style.left = (ev.clientX + 14) + "px";
  tip.style.top = (ev.clientY + 14) + "px";
  tip.style.display = "block";
});

canvas.addEventListener("wheel", function (ev) {
  ev.preventDefault();
  autoRange = false;
  rangeNm = Math.min(200, Math.max(0.05, rangeNm * (ev.deltaY > 0 ? 1.25 : 0.8)));
  draw();
});

canvas.addEventListener("dblclick", function () {
  autoRange = true;
  rangeNm = fittingRange;
  draw();
});

async function poll() {
  try {
    const [state, list] = await Promise.all([fetch("/state").then(r => r.json()),
                                             fetch("/objects").then(r => r.json())]);
    user = state.user;
    objects = list;
    fittingRange = state.mapRangeNm;
    if (autoRange) rangeNm = fittingRange;
    draw();
  } catch (e) {
    document.getElementById("counts").textContent = "no answer from the simulator";
  }
  setTimeout(poll, 500);
}
window.addEventListener("resize", draw);
poll();
</script>
</body>
</html>
)html";

} // namespace vsim
