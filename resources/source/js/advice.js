// The feedback page's form: the text is checked and shown back as plain
// text, never as markup.
"use strict";

function sendAdvice(form) {
  var text = String(form.elements["text"].value || "").trim();
  var status = document.getElementById("status");
  if (!text) {
    status.textContent = "Please write your advice first.";
    return false;
  }
  status.textContent = "Thank you: " + text.substring(0, 200);
  return false;
}
