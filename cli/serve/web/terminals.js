// The live table of terminals: rows kept by id, a text filter over every
// column, and a selection that survives filtering and re-rendering (a row is
// filled in place, so the focus stays on its checkbox while events arrive).
// Events are gathered for a moment and only their rows filled: a fleet of
// thousands sends many a second.

export function terminalName(t) {
  if (t.address) return t.address;
  if (t.port !== undefined && t.port !== null) return t.link === "usb" ? "USB " + t.port : "COM" + t.port;
  return String(t.id);
}

function messageText(m) {
  if (!m) return "";
  return [m.text1, m.text2, m.text3].filter((s) => s).join(" · ");
}

const COLUMNS = [
  ["name", "Terminal", (t) => terminalName(t)],
  ["model", "Model", (t) => t.model || ""],
  ["serial", "Serial", (t) => t.serial || ""],
  ["firmware", "Firmware", (t) => t.firmware || ""],
  ["state", "State", (t) => (t.state || "") + (t.queued ? " +" + t.queued + " queued" : "")],
  ["last", "Last message", (t) => messageText(t.lastMessage)],
];

export class TerminalTable {
  constructor(elements, onChange) {
    this.el = elements;
    this.onChange = onChange;
    this.terminals = new Map();
    this.rows = new Map();
    this.selected = new Set();
    this.filter = "";
    this.order = null;  // the ids in table order, kept until a terminal comes or goes
    this.dirty = new Set();
    this.whole = false;
    this.timer = null;
    this.onOpenFolder = () => {};
    this.el.filter.addEventListener("input", () => {
      this.filter = this.el.filter.value.trim().toLowerCase();
      this.render();
    });
    this.el.selectAll.addEventListener("change", () => {
      for (const t of this.visible().filter((v) => !isGone(v.state))) {
        if (this.el.selectAll.checked) this.selected.add(t.id);
        else this.selected.delete(t.id);
      }
      this.render();
    });
  }

  replaceAll(list) {
    const previous = this.terminals;
    this.terminals = new Map();
    for (const t of list) {
      const id = String(t.id);
      const old = previous.get(id);
      this.terminals.set(id, { ...t, id, lastMessage: t.lastMessage || (old && old.lastMessage) });
    }
    for (const id of [...this.selected]) if (!this.terminals.has(id)) this.selected.delete(id);
    this.order = null;
    this.render();
  }

  update(t) {
    const id = String(t.id);
    const old = this.terminals.get(id);
    this.terminals.set(id, { ...(old || {}), ...t, id });
    if (!old) this.order = null;
    this.changed(id, !old);
  }

  // A terminal that left stays on show, greyed, until it comes back or the
  // next snapshot; it cannot be chosen for a push meanwhile.
  markLeft(id) {
    const t = this.terminals.get(String(id));
    if (!t) return;
    t.state = "left";
    this.selected.delete(t.id);
    this.changed(t.id, false);
  }

  setLastMessage(id, message) {
    const t = this.terminals.get(String(id));
    if (!t) return;
    t.lastMessage = message;
    this.changed(t.id, false);
  }

  changed(id, added) {
    if (added) this.whole = true;
    else this.dirty.add(id);
    if (this.timer === null) this.timer = setTimeout(() => this.flush(), 50);
  }

  flush() {
    this.timer = null;
    const ids = this.dirty;
    this.dirty = new Set();
    if (this.whole) return this.render();
    for (const id of ids) {
      const t = this.terminals.get(id);
      const row = this.rows.get(id);
      // A row that the filter now takes in or leaves out changes the order.
      if (!t || !!row !== this.matches(t)) return this.render();
      if (row) this.fillRow(row, t);
    }
    this.summarise(this.visible());
  }

  find(id) {
    return this.terminals.get(String(id));
  }

  all() {
    if (!this.order) this.order = [...this.terminals.values()].sort(compareTerminals).map((t) => t.id);
    return this.order.map((id) => this.terminals.get(id));
  }

  visible() {
    return this.all().filter((t) => this.matches(t));
  }

  chosen() {
    return this.all().filter((t) => this.selected.has(t.id));
  }

  matches(t) {
    if (!this.filter) return true;
    return COLUMNS.some(([, , value]) => value(t).toLowerCase().includes(this.filter));
  }

  render() {
    this.whole = false;
    const body = this.el.rows;
    const shown = this.visible();
    const keep = new Set(shown.map((t) => t.id));
    for (const [id, row] of this.rows) {
      if (!keep.has(id)) {
        row.remove();
        this.rows.delete(id);
      }
    }
    let before = body.firstChild;
    for (const t of shown) {
      let row = this.rows.get(t.id);
      if (!row) {
        row = this.makeRow(t);
        this.rows.set(t.id, row);
      }
      this.fillRow(row, t);
      if (row !== before) body.insertBefore(row, before);
      before = row.nextSibling;
    }
    this.summarise(shown);
  }

  summarise(shown) {
    const choosable = shown.filter((t) => !isGone(t.state));
    const visibleChosen = choosable.filter((t) => this.selected.has(t.id)).length;
    this.el.selectAll.checked = choosable.length > 0 && visibleChosen === choosable.length;
    this.el.selectAll.indeterminate = visibleChosen > 0 && visibleChosen < choosable.length;
    this.el.selectAll.disabled = choosable.length === 0;
    this.el.empty.hidden = this.terminals.size > 0;
    this.el.count.textContent = this.countText(shown.length);
    this.onChange(this.shownOrder !== this.order);
    this.shownOrder = this.order;
  }

  countText(shown) {
    const total = this.terminals.size;
    const chosen = this.selected.size;
    const hidden = this.chosen().filter((t) => !this.matches(t)).length;
    let text = total === 1 ? "1 terminal" : total + " terminals";
    if (shown !== total) text += ", " + shown + " shown";
    text += ", " + chosen + " selected";
    if (hidden) text += " (" + hidden + " hidden by the filter)";
    return text;
  }

  makeRow(t) {
    const row = document.createElement("tr");
    row.dataset.id = t.id;
    const pick = document.createElement("td");
    pick.className = "pick";
    const box = document.createElement("input");
    box.type = "checkbox";
    box.addEventListener("change", () => {
      if (box.checked) this.selected.add(t.id);
      else this.selected.delete(t.id);
      this.render();
    });
    pick.appendChild(box);
    row.appendChild(pick);
    for (const [key, label] of COLUMNS) {
      const cell = document.createElement("td");
      cell.className = key;
      if (key !== "name") cell.dataset.label = label;
      row.appendChild(cell);
    }
    const open = document.createElement("td");
    open.className = "open";
    const button = document.createElement("button");
    button.type = "button";
    button.className = "plain";
    button.textContent = "Folder";
    button.addEventListener("click", () => this.onOpenFolder(t.id));
    open.appendChild(button);
    row.appendChild(open);
    return row;
  }

  fillRow(row, t) {
    const name = terminalName(t);
    const box = row.querySelector("input");
    box.checked = this.selected.has(t.id);
    box.disabled = isGone(t.state);
    box.setAttribute("aria-label", "Select " + name);
    row.classList.toggle("selected", box.checked);
    row.classList.toggle("gone", isGone(t.state));
    COLUMNS.forEach(([key, , value], i) => {
      const cell = row.cells[i + 1];
      const text = value(t);
      if (key === "state") {
        let badge = cell.firstChild;
        if (!badge) {
          badge = document.createElement("span");
          cell.appendChild(badge);
        }
        badge.className = "state-badge " + (t.state || "");
        badge.textContent = text;
      } else if (cell.textContent !== text) {
        cell.textContent = text;
      }
    });
    row.querySelector("button").setAttribute("aria-label", "Open the folder of " + name);
  }
}

function isGone(state) {
  return state === "left";
}

// Addresses in numeric order, then ports, then anything else by its id.
function compareTerminals(a, b) {
  const ka = sortKey(a);
  const kb = sortKey(b);
  for (let i = 0; i < Math.max(ka.length, kb.length); ++i) {
    const x = ka[i] ?? -1;
    const y = kb[i] ?? -1;
    if (x !== y) return typeof x === "number" && typeof y === "number" ? x - y : String(x).localeCompare(String(y));
  }
  return 0;
}

function sortKey(t) {
  if (t.address && /^\d+\.\d+\.\d+\.\d+$/.test(t.address)) return [0, ...t.address.split(".").map(Number)];
  if (t.port !== undefined && t.port !== null) return [1, Number(t.port)];
  return [2, String(t.id)];
}
