// The terminals' own messages, newest first, as the event stream brings them.

import { terminalName } from "./terminals.js";

const KEEP = 200;  // older ones drop off: a long-open page must not grow without end

export class Inbox {
  constructor(elements, table) {
    this.el = elements;
    this.table = table;
  }

  add(m) {
    const t = this.table.find(m.terminal) || { id: m.terminal, address: m.address };
    const li = document.createElement("li");
    const meta = document.createElement("div");
    meta.className = "meta";
    const when = m.time ? new Date(m.time) : new Date();
    const kind = m.kind !== undefined ? ", kind " + m.kind : "";
    meta.textContent = timeText(when) + " · " + terminalName(t) + kind;
    const texts = document.createElement("div");
    texts.className = "texts";
    texts.textContent = [m.text1, m.text2, m.text3].filter((s) => s).join(" · ") || "(no text)";
    li.append(meta, texts);
    if (m.data) {
      const data = document.createElement("div");
      data.className = "meta";
      data.textContent = "data: " + m.data;
      li.appendChild(data);
    }
    this.el.list.prepend(li);
    while (this.el.list.children.length > KEEP) this.el.list.lastElementChild.remove();
    this.el.empty.hidden = true;
  }
}

function timeText(d) {
  return isNaN(d) ? "" : d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false });
}
