// One terminal's folder: a listing, folders opened by their name, and Up.

import { api } from "./api.js";
import { terminalName } from "./terminals.js";

export class FolderView {
  constructor(elements, table) {
    this.el = elements;
    this.table = table;
    this.el.form.addEventListener("submit", (e) => {
      e.preventDefault();
      this.list();
    });
    this.el.up.addEventListener("click", () => {
      this.el.path.value = parent(this.el.path.value);
      this.list();
    });
  }

  // Keeps the terminal chooser in step with the table, keeping the choice.
  refreshTerminals() {
    const select = this.el.terminal;
    const current = select.value;
    const all = this.table.all();
    const same = select.options.length === all.length && all.every((t, i) => select.options[i].value === t.id);
    if (!same) {
      select.replaceChildren(
        ...all.map((t) => {
          const o = document.createElement("option");
          o.value = t.id;
          o.textContent = terminalName(t) + (t.serial ? " (" + t.serial + ")" : "");
          return o;
        }),
      );
      if (all.some((t) => t.id === current)) select.value = current;
    }
  }

  open(id) {
    this.refreshTerminals();
    this.el.terminal.value = id;
    this.el.path.value = "\\";
    this.list();
    this.el.section.scrollIntoView({ block: "start" });
    this.el.path.focus();
  }

  async list() {
    const id = this.el.terminal.value;
    const path = this.el.path.value.trim() || "\\";
    this.el.problem.textContent = "";
    if (!id) {
      this.el.problem.textContent = "No terminal to list.";
      return;
    }
    try {
      const answer = await api.folder(id, path);
      this.show(id, path, answer);
    } catch (error) {
      this.el.table.hidden = true;
      this.el.problem.textContent = error.message;
    }
  }

  show(id, path, answer) {
    const entries = answer.entries || [];
    const t = this.table.find(id);
    this.el.caption.textContent = (t ? terminalName(t) : id) + " " + path + " — " + entryCount(entries.length);
    this.el.rows.replaceChildren(
      ...entries.map((e) => {
        const row = document.createElement("tr");
        const name = document.createElement("td");
        const folder = isFolder(e);
        if (folder) {
          const b = document.createElement("button");
          b.type = "button";
          b.className = "link";
          b.textContent = e.name + "\\";
          b.addEventListener("click", () => {
            this.el.path.value = join(path, e.name);
            this.list();
          });
          name.appendChild(b);
        } else {
          name.textContent = e.name;
        }
        const size = document.createElement("td");
        size.className = "size";
        size.textContent = folder ? "folder" : sizeText(e.size);
        const modified = document.createElement("td");
        modified.textContent = (e.modified || "").replace("T", " ");
        row.append(name, size, modified);
        return row;
      }),
    );
    this.el.table.hidden = false;
  }
}

function isFolder(e) {
  return e.folder === true;
}

function entryCount(n) {
  return n === 1 ? "1 entry" : n + " entries";
}

function sizeText(n) {
  if (typeof n !== "number") return "";
  return n.toLocaleString("en") + " B";
}

function join(path, name) {
  const base = path.replace(/[\\/]+$/, "");
  return base + "\\" + name;
}

function parent(path) {
  const trimmed = path.trim().replace(/[\\/]+$/, "");
  const cut = Math.max(trimmed.lastIndexOf("\\"), trimmed.lastIndexOf("/"));
  if (cut < 0) return /^\d:/.test(trimmed) ? trimmed.slice(0, 2) + "\\" : "\\";
  const head = trimmed.slice(0, cut);
  return head === "" || /^\d:$/.test(head) ? head + "\\" : head;
}
