// The published screen. The server's listing of the web root is the page:
// this script, named by the listing, turns it into the newest screen picture
// over the black "bk.png" and refreshes it several times a second by reading
// the listing again.
"use strict";

var REFRESH_MS = 200;

// The listing's time text, "2026-Dec-12 18:00:05", as a sortable number
// (year, month, day, hours, minutes, seconds); -1 when it cannot be read.
var MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
function modifiedKey(text) {
  var m = /^\s*(\d{4})-([A-Za-z]{3})-(\d{1,2})\s+(\d{1,2}):(\d{2}):(\d{2})\s*$/.exec(text || "");
  if (!m) return -1;
  var month = MONTHS.indexOf(m[2]);
  if (month < 0) return -1;
  return ((((+m[1] * 12 + month) * 31 + +m[3]) * 24 + +m[4]) * 60 + +m[5]) * 60 + +m[6];
}

// The digits of a picture name "<digits>.png", or null for any other name.
function pictureNumber(name) {
  var m = /^(\d+)\.png$/.exec(name);
  return m ? m[1] : null;
}

// Whether picture number a was taken after b. The numbers are microsecond
// time stamps written as unsigned 64-bit values, up to 20 digits, beyond a
// script number's precision: they are compared as whole numbers, and across
// the wrap of the 64-bit count (20 digits to fewer) the smaller one is newer.
var WRAP = 1n << 64n;
var HALF = 1n << 63n;
function isLater(a, b) {
  var d = (BigInt(a) - BigInt(b)) % WRAP;
  if (d < 0n) d += WRAP;
  return d !== 0n && d < HALF;
}

// The newest picture of a listing: rows of {name, modified}. The latest
// "Last Modified" time wins; pictures of the same second are told apart by
// their numbers. null when the listing holds no picture.
function newestPicture(rows) {
  var best = null, bestKey = -1, bestNumber = null;
  for (var i = 0; i < rows.length; i++) {
    var number = pictureNumber(rows[i].name);
    if (number === null) continue;
    var key = modifiedKey(rows[i].modified);
    if (best === null || key > bestKey || (key === bestKey && isLater(number, bestNumber))) {
      best = rows[i].name;
      bestKey = key;
      bestNumber = number;
    }
  }
  return best;
}

// The rows of a listing document: the name and the "Last Modified" cell.
function listingRows(doc) {
  var rows = [];
  var cells = doc.querySelectorAll("td.n a");
  for (var i = 0; i < cells.length; i++) {
    var row = cells[i].closest("tr");
    var modified = row ? row.querySelector("td.m") : null;
    rows.push({name: cells[i].getAttribute("href"), modified: modified ? modified.textContent : ""});
  }
  return rows;
}

function show(doc) {
  var body = doc.body;
  while (body.firstChild) body.removeChild(body.firstChild);
  doc.title = "Orvexa screen";
  body.style.cssText = "margin:0;height:100vh;background:#000;overflow:hidden;" +
    "display:flex;align-items:center;justify-content:center";
  var screen = doc.createElement("img");
  screen.id = "screen";
  screen.alt = "";
  screen.src = "bk.png";
  screen.style.cssText = "display:block;max-width:100vw;max-height:100vh;" +
    "background:url(bk.png) center/contain no-repeat";
  body.appendChild(screen);
  return screen;
}

function run(win) {
  var doc = win.document;
  var first = newestPicture(listingRows(doc));
  var screen = show(doc);
  var shown = null;
  function update(name) {
    if (!name || name === shown) return;
    shown = name;
    // Swapped in once loaded, so the screen never flashes empty.
    var next = new win.Image();
    next.onload = function () { screen.src = next.src; };
    next.src = name;
  }
  update(first);
  function refresh() {
    win.fetch(".", {cache: "no-store"})
      .then(function (answer) { return answer.text(); })
      .then(function (text) {
        var listing = new win.DOMParser().parseFromString(text, "text/html");
        update(newestPicture(listingRows(listing)));
      })
      .catch(function () {})
      .then(function () { win.setTimeout(refresh, REFRESH_MS); });
  }
  win.setTimeout(refresh, REFRESH_MS);
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {newestPicture: newestPicture, modifiedKey: modifiedKey, isLater: isLater};
} else if (typeof window !== "undefined") {
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", function () { run(window); });
  } else {
    run(window);
  }
}
