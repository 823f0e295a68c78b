// The site's choice of the newest picture, on a table of listings.
"use strict";
const assert = require("assert");
const site = require(process.argv[2]);

const row = (name, modified) => ({name, modified});
const cases = [
  {what: "the latest time wins over a larger number",
   rows: [row("9999999999.png", "2026-Dec-12 18:00:01"), row("1000000000.png", "2026-Dec-12 18:00:02")],
   newest: "1000000000.png"},
  {what: "several pictures within one second: the larger number",
   rows: [row("1765562400100000.png", "2026-Dec-12 18:00:00"), row("1765562400300000.png", "2026-Dec-12 18:00:00"),
          row("1765562400200000.png", "2026-Dec-12 18:00:00")],
   newest: "1765562400300000.png"},
  {what: "names of different lengths compare as whole numbers, not as text",
   rows: [row("9999999999.png", "2026-Dec-12 18:00:00"), row("10000000000.png", "2026-Dec-12 18:00:00")],
   newest: "10000000000.png"},
  {what: "20-digit names beyond a double's precision",
   rows: [row("18446744073709551613.png", "2026-Dec-12 18:00:00"), row("18446744073709551614.png", "2026-Dec-12 18:00:00"),
          row("18446744073709551612.png", "2026-Dec-12 18:00:00")],
   newest: "18446744073709551614.png"},
  {what: "the wrap from 20 digits to fewer: the shorter name is newer",
   rows: [row("18446744073709551615.png", "2026-Dec-12 18:00:00"), row("3.png", "2026-Dec-12 18:00:00")],
   newest: "3.png"},
  {what: "months and days order the times",
   rows: [row("5.png", "2026-Nov-30 23:59:59"), row("4.png", "2026-Dec-01 00:00:00")],
   newest: "4.png"},
  {what: "the site's files, bk.png and hidden partial pictures are never chosen",
   rows: [row("screen.js", "2026-Dec-12 18:00:09"), row("bk.png", "2026-Dec-12 18:00:09"),
          row(".77.png.part", "2026-Dec-12 18:00:09"), row("76.png", "2026-Dec-12 18:00:01")],
   newest: "76.png"},
  {what: "no picture yet", rows: [row("screen.js", "2026-Dec-12 18:00:09"), row("bk.png", "2026-Dec-12 18:00:09")],
   newest: null},
];

let failed = 0;
for (const c of cases) {
  try {
    assert.strictEqual(site.newestPicture(c.rows), c.newest);
    console.log("ok   " + c.what);
  } catch (e) {
    failed += 1;
    console.log("FAIL " + c.what + ": " + e.message);
  }
}
console.log(`${cases.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
