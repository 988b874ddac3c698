// The terminals' own messages, newest first, as the event stream brings them.

import { terminalName } from "./terminals.js";

const KEEP = 200;  // older ones drop off: a long-open page must not grow without end

export class Inbox {
  constructor(elements, table) {
    this.el = elements;
    this.table = table;
    this.seen = new Set();
  }

  // The server's latest messages, for those that came while the page was
  // closed or its stream away; the oldest first, as the server lists them.
  fill(messages) {
    for (const m of messages.slice(-KEEP)) this.add(m);
  }

  add(m) {
    if (m.seq !== undefined) {
      if (this.seen.has(m.seq)) return;
      this.seen.add(m.seq);
    }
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
    // Newest first, by the server's numbering: a live message may come before
    // the older ones read back at the same time.
    if (m.seq !== undefined) {
      li.dataset.seq = m.seq;
      const next = [...this.el.list.children].find((e) => Number(e.dataset.seq) < m.seq) || null;
      this.el.list.insertBefore(li, next);
    } else {
      this.el.list.prepend(li);
    }
    while (this.el.list.children.length > KEEP) this.el.list.lastElementChild.remove();
    if (this.seen.size > 4 * KEEP) this.seen = new Set([...this.seen].slice(-KEEP));
    this.el.empty.hidden = true;
  }
}

const CLOCK = new Intl.DateTimeFormat([], { hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false });

function timeText(d) {
  return isNaN(d) ? "" : CLOCK.format(d);
}
