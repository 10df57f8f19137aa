/*
 * Page-side half of the command channel, kept as one script text. It defines window.__PYLARIX__
 * once per document and opens a WebSocket next to the page's own address. An invoke becomes a
 * numbered frame, and the reply with that number settles the promise waiting in the pending map.
 * Events arrive on the same socket and run callbacks by the numbers transformCallback handed out.
 * Requests made before the socket opens wait in a queue; when it opens, the kept listeners are
 * registered first and the queue is sent after them, so an event caused by a queued command finds
 * its listeners already asked for.
 */
#include "shell/documents.h"

namespace shell {

namespace {

// Served beside the page document. The window's address is /w/<token>/…; the WebSocket of this
// document is /w/<token>/__ipc. Frames: invoke "<id> <n> <cmd><args JSON>" with n the UTF-8 byte
// length of cmd, so the request stays known whatever the arguments hold (or a binary frame: 4-byte
// big-endian header length, header "<id> <cmd>", raw body); reply {"t":"r","id","ok"|"err"};
// event {"t":"e","event","payload","to":[[callback, eventId], …]}.
constexpr std::string_view kBridge = R"JS((() => {
  if (window.__PYLARIX__) return;
  const prefix = (location.pathname.match(/^\/w\/[0-9a-f]{32}\//) || ['/'])[0];
  const address = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + prefix + '__ipc';
  const callbacks = new Map();
  const pending = new Map();
  let nextCallback = 1;
  let nextRequest = 1;
  let queue = [];
  let closed = false;
  let socket;
  // Listeners the page holds, by the event id it was given: a channel opened again registers
  // them anew, and the core's new ids are translated both ways so the page keeps its own.
  const listeners = new Map();
  const pageIds = new Map();

  function transformCallback(fn, once) {
    const id = nextCallback++;
    callbacks.set(id, { fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function runCallback(id, data) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try {
      if (typeof entry.fn === 'function') entry.fn(data);
    } catch (error) {
      setTimeout(() => { throw error; });
    }
  }
  function failPending() {
    queue = [];
    for (const request of pending.values()) request.reject('IPC connection closed');
    pending.clear();
  }
  function onMessage(message) {
    let frame;
    try { frame = JSON.parse(message.data); } catch (error) { return; }
    if (frame.t === 'r') {
      const request = pending.get(frame.id);
      if (!request) return;
      pending.delete(frame.id);
      if ('ok' in frame) request.resolve(frame.ok); else request.reject(frame.err);
    } else if (frame.t === 'e') {
      for (const [callback, id] of frame.to) {
        runCallback(callback, { event: frame.event, id: pageIds.has(id) ? pageIds.get(id) : id, payload: frame.payload });
      }
    }
  }
  // A channel closed for a message too big (either way) is opened again with the same window
  // token; any other close is the end.
  function connect() {
    socket = new WebSocket(address);
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => {
      const frames = queue;
      queue = [];
      for (const [pageId, listener] of listeners) {
        request('plugin:event|listen', listener.args).then((id) => {
          if (listeners.get(pageId) !== listener) return;
          pageIds.delete(listener.coreId);
          listener.coreId = id;
          pageIds.set(id, pageId);
        }, () => undefined);
      }
      for (const frame of frames) socket.send(frame);
    };
    socket.onmessage = onMessage;
    socket.onclose = (event) => {
      failPending();
      if (event.code === 1009) connect(); else closed = true;
    };
  }
  connect();

  function encode(id, cmd, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const body = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      const header = new TextEncoder().encode(id + ' ' + cmd);
      const frame = new Uint8Array(4 + header.length + body.length);
      new DataView(frame.buffer).setUint32(0, header.length);
      frame.set(header, 4);
      frame.set(body, 4 + header.length);
      return frame;
    }
    const name = String(cmd);
    const text = JSON.stringify(args === undefined ? {} : args);
    return id + ' ' + new TextEncoder().encode(name).length + ' ' + name + (text === undefined ? '{}' : text);
  }
  function invoke(cmd, args) {
    if (cmd === 'plugin:event|listen') {
      return request(cmd, args).then((id) => {
        listeners.set(id, { args, coreId: id });
        pageIds.set(id, id);
        return id;
      });
    }
    if (cmd === 'plugin:event|unlisten' && args && listeners.has(args.eventId)) {
      const listener = listeners.get(args.eventId);
      listeners.delete(args.eventId);
      pageIds.delete(listener.coreId);
      return request(cmd, Object.assign({}, args, { eventId: listener.coreId }));
    }
    return request(cmd, args);
  }
  function request(cmd, args) {
    return new Promise((resolve, reject) => {
      if (closed) { reject('IPC connection closed'); return; }
      const id = nextRequest++;
      let frame;
      try { frame = encode(id, cmd, args); } catch (error) { reject(String(error)); return; }
      pending.set(id, { resolve, reject });
      if (socket.readyState === WebSocket.OPEN) socket.send(frame); else queue.push(frame);
    });
  }

  Object.defineProperty(window, '__PYLARIX__', {
    value: Object.freeze({ inDesktopApp: true, invoke, transformCallback, unregisterCallback }),
  });
})();
)JS";

}  // namespace

// The view covers a constant array, so it stays valid for the whole run. The script and the core
// must agree on the frames: request 7 of a command "load" without arguments leaves as "7 4
// load{}", and a length counted in characters instead of UTF-8 bytes would cut a non-ASCII name
// wrongly. When a socket closes, waiting requests are rejected, not sent again, so the page
// decides about repeating them. After a reopening, a listener the page knows as 5 may be 9 in the
// core: events for 9 are handed over as 5, and unlisten of 5 sends 9.
std::string_view bridge_script() { return kBridge; }

}  // namespace shell
