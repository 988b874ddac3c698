// Push of one chosen file (or firmware image) to the selected terminals: the
// file goes to the server once, then one job per terminal names it. Each
// terminal gets a bar fed by its job's events, and at the end its result
// code with the code's sentence.

import { api } from "./api.js";
import { terminalName } from "./terminals.js";

const REMEMBERED_JOBS = 2000;

export class PushPanel {
  constructor(elements, table) {
    this.el = elements;
    this.table = table;
    this.byJob = new Map();  // job id -> its bar, for the pushes on show
    this.latest = new Map(); // job id -> the newest state the stream told, for jobs not yet claimed
    this.el.form.addEventListener("submit", (e) => {
      e.preventDefault();
      this.start();
    });
    this.el.file.addEventListener("change", () => {
      const f = this.el.file.files[0];
      if (f) this.el.path.value = "\\" + f.name.toUpperCase();
      this.refresh();
    });
    for (const radio of this.el.kinds) radio.addEventListener("change", () => this.refresh());
    this.refresh();
  }

  kind() {
    const checked = this.el.kinds.find((r) => r.checked);
    return checked ? checked.value : "file";
  }

  refresh() {
    const firmware = this.kind() === "firmware";
    this.el.pathField.hidden = firmware;
    const n = this.table.chosen().length;
    this.el.button.textContent =
      (firmware ? "Install firmware on " : "Push to ") + (n === 1 ? "1 selected terminal" : n + " selected terminals");
  }

  problem(text) {
    this.el.problem.textContent = text;
  }

  async start() {
    const terminals = this.table.chosen();
    const file = this.el.file.files[0];
    const firmware = this.kind() === "firmware";
    const path = this.el.path.value.trim();
    if (!terminals.length) return this.problem("Select at least one terminal in the table.");
    if (!file) return this.problem(firmware ? "Choose the firmware image." : "Choose a file to push.");
    if (!firmware && !path) return this.problem("Give the name the file gets on the terminal.");
    this.problem("");
    this.el.list.replaceChildren();
    this.byJob.clear();
    const items = terminals.map((t) => this.makeItem(t));
    this.el.list.append(...items.map((i) => i.li));
    this.el.button.disabled = true;
    let upload;
    try {
      upload = await api.upload(file);
    } catch (error) {
      for (const item of items) this.fail(item, error);
      this.el.button.disabled = false;
      return;
    }
    const pending = items.map(async (item) => {
      item.result.textContent = "Queued…";
      try {
        const job = await api.startJob(item.terminal, firmware ? "fw" : "push", firmware ? [] : [path], [upload.upload]);
        await this.track(item, job);
      } catch (error) {
        this.fail(item, error);
      }
    });
    await Promise.all(pending);
    this.el.button.disabled = false;
    // The upload stays on the server until every job that names it has ended.
    this.afterAll(items, () => api.forgetUpload(upload.upload).catch(() => {}));
  }

  afterAll(items, then) {
    if (items.every((i) => i.done)) then();
    else this.whenDone = { items, then };
  }

  makeItem(t) {
    const li = document.createElement("li");
    li.dataset.terminal = t.id;
    const name = document.createElement("span");
    name.className = "name";
    name.textContent = terminalName(t);
    const bar = document.createElement("progress");
    bar.max = 100;
    bar.value = 0;
    bar.setAttribute("aria-label", "Progress of " + terminalName(t));
    const pct = document.createElement("span");
    pct.className = "pct";
    pct.textContent = "0%";
    const result = document.createElement("span");
    result.className = "result";
    result.setAttribute("role", "status");
    result.textContent = "Sending the file to the server…";
    li.append(name, bar, pct, result);
    return { terminal: t.id, li, bar, pct, result, done: false };
  }

  track(item, job) {
    item.job = String(job.id);
    item.li.dataset.job = item.job;
    this.byJob.set(item.job, item);
    // The stream may have told of the job before its request answered.
    const newer = this.latest.get(item.job);
    this.onJob(newer && rank(newer) >= rank(job) ? newer : job);
  }

  // A job event, a job read back, or one of the stream's snapshot.
  onJob(job) {
    const id = String(job.id);
    const item = this.byJob.get(id);
    if (!item) {
      this.latest.set(id, job);
      if (this.latest.size > REMEMBERED_JOBS) this.latest.delete(this.latest.keys().next().value);
      return;
    }
    if (item.done) return;
    if (job.progress && typeof job.progress.percent === "number") this.show(item, job.progress.percent);
    if (job.state === "done") this.finish(item, job.result || {});
    else item.result.textContent = job.state === "running" ? "Running…" : "Queued behind the terminal's other jobs…";
  }

  // After the stream was away: jobs that ended meanwhile are read back.
  resync(unfinished) {
    const running = new Set(unfinished.map((j) => String(j.id)));
    for (const j of unfinished) this.onJob(j);
    for (const [id, item] of this.byJob) {
      if (!item.done && !running.has(id)) api.job(id).then((j) => this.onJob(j), () => {});
    }
  }

  show(item, pct) {
    const p = Math.max(0, Math.min(100, pct));
    item.bar.value = p;
    item.pct.textContent = Math.floor(p) + "%";
  }

  finish(item, result) {
    if (result.ok) this.show(item, 100);
    this.end(item, !!result.ok, result.code, result.message, result.detail);
  }

  fail(item, error) {
    const b = error.body || {};
    this.end(item, false, b.code, b.message || error.message, b.detail);
  }

  end(item, ok, code, sentence, detail) {
    item.done = true;
    item.li.dataset.code = code ?? "";
    item.li.classList.add(ok ? "ok" : "failed");
    item.result.className = "result " + (ok ? "ok" : "failed");
    const head = (ok ? "Done" : "Failed") + (code !== undefined && code !== null ? " — " + code : "");
    item.result.textContent = head + ": " + (sentence || (ok ? "success" : "no reason given")) + (detail && !ok ? " (" + detail + ")" : "");
    if (this.whenDone && this.whenDone.items.every((i) => i.done)) {
      const then = this.whenDone.then;
      this.whenDone = null;
      then();
    }
  }
}

function rank(job) {
  return { queued: 0, running: 1, done: 2 }[job.state] ?? 0;
}
