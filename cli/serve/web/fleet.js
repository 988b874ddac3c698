// The fleet page: the terminal table, push, inbox and folder view, kept live
// by the server's event stream.

import { api, openStream, redeemLinkCode } from "./api.js";
import { watchEvents } from "./events.js";
import { FolderView } from "./folder.js";
import { Inbox } from "./inbox.js";
import { PushPanel } from "./push.js";
import { TerminalTable } from "./terminals.js";

const $ = (id) => document.getElementById(id);

let push = null;
let folder = null;
const table = new TerminalTable(
  { rows: $("terminal-rows"), filter: $("filter"), selectAll: $("select-all"), empty: $("no-terminals"), count: $("terminal-count") },
  (terminalsChanged) => {
    if (push) push.refresh();
    if (folder && terminalsChanged) folder.refreshTerminals();
  },
);
push = new PushPanel(
  {
    form: $("push-form"),
    file: $("push-file"),
    path: $("push-path"),
    pathField: $("push-path-field"),
    kinds: [...document.querySelectorAll('input[name="kind"]')],
    button: $("push-button"),
    problem: $("push-problem"),
    list: $("push-progress"),
  },
  table,
);
const inbox = new Inbox({ list: $("inbox-list"), empty: $("inbox-empty") }, table);
folder = new FolderView(
  {
    section: $("folder"),
    form: $("folder-form"),
    terminal: $("folder-terminal"),
    path: $("folder-path"),
    up: $("folder-up"),
    problem: $("folder-problem"),
    table: $("folder-table"),
    caption: $("folder-caption"),
    rows: $("folder-rows"),
  },
  table,
);
table.onOpenFolder = (id) => folder.open(id);

const streamState = $("stream-state");
function showStream(live, text) {
  streamState.textContent = text;
  streamState.className = "stream " + (live ? "live" : "down");
}

function refusal(error) {
  if (error.status === 401) return "Not authorised: open the link that hexlane serve printed";
  if (error.status === 403 && error.body.field === "code") return "That link was used already or has expired: open a new one";
  return error.message;
}

async function main() {
  try {
    await redeemLinkCode();
  } catch (error) {
    showStream(false, refusal(error));
    return;
  }
  watchEvents((signal) => openStream("/api/events", signal), {
    onOpen() {
      showStream(true, "Live");
    },
    onDrop(error) {
      showStream(false, error && error.status ? refusal(error) : "Reconnecting…");
    },
    events: {
      snapshot: (s) => {
        table.replaceAll(s.terminals || []);
        push.resync(s.jobs || []);
        api.inbox().then((list) => inbox.fill(list), () => {});
      },
      // The server dropped events this page read too slowly: what they told
      // is read back.
      dropped: () => {
        api.terminals().then((list) => table.replaceAll(list), () => {});
        push.resync([]);
        api.inbox().then((list) => inbox.fill(list), () => {});
      },
      "terminal-arrived": (t) => table.update(t),
      "terminal-changed": (t) => table.update(t),
      "terminal-left": (t) => table.markLeft(t.id),
      job: (j) => push.onJob(j),
      message: (m) => {
        table.setLastMessage(m.terminal, m);
        inbox.add(m);
      },
    },
  });
}

main();
