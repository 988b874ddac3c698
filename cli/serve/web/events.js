// The server's event stream. EventSource cannot send an Authorization
// header, so the stream is read with fetch and parsed here. After a drop it
// reconnects with a growing pause; the server starts every connection with a
// snapshot, which stands in for the events missed meanwhile.

export function parseEvents(buffer, emit) {
  // Events end with a blank line; a partial event stays in the buffer.
  const normalised = buffer.replace(/\r\n?/g, "\n");
  let at = 0;
  for (;;) {
    const end = normalised.indexOf("\n\n", at);
    if (end < 0) break;
    const block = normalised.slice(at, end);
    at = end + 2;
    let name = "message";
    const data = [];
    for (const line of block.split("\n")) {
      if (line === "" || line.startsWith(":")) continue;
      const colon = line.indexOf(":");
      const field = colon < 0 ? line : line.slice(0, colon);
      let value = colon < 0 ? "" : line.slice(colon + 1);
      if (value.startsWith(" ")) value = value.slice(1);
      if (field === "event") name = value;
      else if (field === "data") data.push(value);
    }
    if (data.length) emit(name, data.join("\n"));
  }
  return normalised.slice(at);
}

export function watchEvents(open, handlers) {
  let pause = 500;
  let stopped = false;
  const controller = new AbortController();

  async function once() {
    const response = await open(controller.signal);
    if (!response.ok) {
      const error = new Error("the server answered HTTP " + response.status);
      error.status = response.status;
      error.body = await response.json().catch(() => ({}));
      throw error;
    }
    handlers.onOpen();
    pause = 500;
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let buffer = "";
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buffer = parseEvents(buffer + decoder.decode(value, { stream: true }), (name, text) => {
        let data;
        try {
          data = JSON.parse(text);
        } catch (e) {
          return;
        }
        const handler = handlers.events[name];
        if (handler) handler(data);
      });
    }
  }

  async function run() {
    while (!stopped) {
      let error = null;
      try {
        await once();
      } catch (e) {
        if (stopped) return;
        error = e;
      }
      handlers.onDrop(error);
      await new Promise((resolve) => setTimeout(resolve, pause));
      pause = Math.min(pause * 2, 8000);
    }
  }

  run();
  return () => {
    stopped = true;
    controller.abort();
  };
}
