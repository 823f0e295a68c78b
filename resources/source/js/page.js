// Helpers shared by the program's own web pages (unpacked on the first run
// into the data folder's "vo/tmp/res/js/").
"use strict";

// A text made safe to place inside HTML: the five markup characters become
// entities.
function escapeText(text) {
  return String(text == null ? "" : text)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

// The value of a query parameter of the page's address, or "" when absent.
function queryValue(name) {
  var query = window.location.search.replace(/^\?/, "");
  var parts = query ? query.split("&") : [];
  for (var i = 0; i < parts.length; i++) {
    var pair = parts[i].split("=");
    if (decodeURIComponent(pair[0]) === name)
      return pair.length > 1 ? decodeURIComponent(pair.slice(1).join("=").replace(/\+/g, " ")) : "";
  }
  return "";
}
