// The server's HTTP API as the page uses it. When the server needs a token,
// the link it prints carries a one-time code in the fragment (never sent to
// the server with the page, never in a Referer); the page trades it for the
// token, keeps that in this tab's sessionStorage and sends it in the
// Authorization header. No cookies, so another site's page cannot act.

const TOKEN_KEY = "hexlane.token";

export class ApiError extends Error {
  constructor(status, body) {
    super((body && body.error) || "the server answered HTTP " + status);
    this.status = status;
    this.body = body || {};
    this.code = this.body.code;
  }
}

function headers(extra) {
  const h = new Headers(extra || {});
  const token = sessionStorage.getItem(TOKEN_KEY);
  if (token) h.set("Authorization", "Bearer " + token);
  return h;
}

async function readJson(response) {
  const text = await response.text();
  let body = null;
  try {
    body = text ? JSON.parse(text) : null;
  } catch (e) {
    body = { error: text.slice(0, 200) };
  }
  if (!response.ok) throw new ApiError(response.status, body);
  return body;
}

export async function request(method, path, options = {}) {
  const h = headers(options.headers);
  let body = options.body;
  if (options.json !== undefined) {
    h.set("Content-Type", "application/json");
    body = JSON.stringify(options.json);
  }
  const response = await fetch(path, { method, headers: h, body, credentials: "omit", cache: "no-store", signal: options.signal });
  return readJson(response);
}

// Takes the one-time code out of the address bar at once, so that reloading
// or sharing the address does not offer a used code, then trades it.
export async function redeemLinkCode() {
  const params = new URLSearchParams(window.location.hash.replace(/^#/, ""));
  const code = params.get("code");
  if (!code) return;
  params.delete("code");
  const rest = params.toString();
  history.replaceState(null, "", window.location.pathname + window.location.search + (rest ? "#" + rest : ""));
  const answer = await request("POST", "/api/token", { json: { code } });
  sessionStorage.setItem(TOKEN_KEY, answer.token);
}

export function openStream(path, signal) {
  return fetch(path, { headers: headers({ Accept: "text/event-stream" }), credentials: "omit", cache: "no-store", signal });
}

const enc = encodeURIComponent;
const terminal = (id) => "/api/terminals/" + enc(id);

export const api = {
  terminals: () => request("GET", "/api/terminals"),
  folder: (id, path) => request("GET", terminal(id) + "/folder?path=" + enc(path)),
  upload: (file) =>
    request("POST", "/api/uploads?name=" + enc(file.name), { body: file, headers: { "Content-Type": "application/octet-stream" } }),
  forgetUpload: (id) => request("DELETE", "/api/uploads/" + enc(id)),
  // A job on one terminal: the tool's command and arguments, uploads in place
  // of its local files.
  startJob: (id, command, args, files) => request("POST", terminal(id) + "/jobs", { json: { command, args, files } }),
  job: (id) => request("GET", "/api/jobs/" + enc(id)),
  inbox: () => request("GET", "/api/inbox"),
};
