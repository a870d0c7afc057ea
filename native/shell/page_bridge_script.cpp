/*
 * Holds the JavaScript that links a page to the shell, as one string literal handed out by a
 * single function. Run in a page, it wraps the browser functions that could send a command, then
 * defines three fixed window properties: one with invoke and listen for the page, and two through
 * which the shell pushes events and long replies. Two maps join the halves: longReplies leads a
 * reply part to the call waiting for it, and handlersByEvent leads an event to its listeners.
 */
#include "shell/page_bridge_script.h"

namespace corvane::shell {

std::string_view page_bridge_script()
{
    // The script's first check pairs with its last step, which defines __CORVANE_SHELL__: a second
    // run in the same page returns before it wraps fetch again. isCommandUrl compares a parsed
    // protocol with the first four characters of callBase, "ipc:", so a scheme of another length
    // needs another slice. partQueue has at most one wake-up message pending: a push posts one
    // only when it makes the length 1, and a turn posts one only if parts remain. Parts [1,2] and
    // [3] are joined to [1,2,3].
    static constexpr std::string_view script = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__CORVANE_SHELL__')) return;

  const callBase = 'ipc://localhost/';
  const handlersByEvent = new Map();
  let nextHandlerId = 1;
  // Calls are numbered so that a long reply, which the shell hands over in
  // parts through receiveReply, finds its call. The numbers start at random,
  // so that a reply still on its way to a page that has since reloaded finds
  // no call there.
  let nextCall = 1 + Math.floor(Math.random() * 2 ** 40);
  const longReplies = new Map();

  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  const nativeFetch = window.fetch.bind(window);

  // Commands take JSON text or bytes. A blob, file, form or stream body sent
  // to the command scheme is refused here, before the engine is asked to hand
  // it over (the shell refuses such requests as well).
  const isCommandUrl = (url) => {
    try {
      return new URL(String(url), location.href).protocol === callBase.slice(0, 4);
    } catch {
      return false;
    }
  };
  const isPlainBody = (body) => body === undefined || body === null || typeof body === 'string' || isBytes(body);
  const bodyRefusal = () =>
    new TypeError('Commands take JSON text or bytes as their body, not a blob, file, form or stream.');

  window.fetch = function fetch(input, init) {
    const isRequest = typeof Request !== 'undefined' && input instanceof Request;
    if (isCommandUrl(isRequest ? input.url : input) && (isRequest || !isPlainBody(init && init.body))) {
      return Promise.reject(bodyRefusal());
    }
    return nativeFetch(input, init);
  };
  const xhrUrls = new WeakMap();
  const nativeOpen = XMLHttpRequest.prototype.open;
  const nativeSend = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.open = function open(method, url, ...rest) {
    xhrUrls.set(this, url);
    return nativeOpen.call(this, method, url, ...rest);
  };
  XMLHttpRequest.prototype.send = function send(body) {
    if (isCommandUrl(xhrUrls.get(this)) && !isPlainBody(body)) throw bodyRefusal();
    return nativeSend.call(this, body);
  };
  if (navigator.sendBeacon) {
    const nativeBeacon = navigator.sendBeacon.bind(navigator);
    navigator.sendBeacon = function sendBeacon(url, data) {
      if (isCommandUrl(url)) return false; // commands answer; a beacon cannot read the answer
      return nativeBeacon(url, data);
    };
  }

  async function invoke(command, args, options) {
    const headers = {};
    const extra = options && options.headers;
    if (extra) {
      for (const key of Object.keys(extra)) headers[key] = String(extra[key]);
    }
    let body;
    if (isBytes(args)) {
      body = args;
      // Bytes are a raw payload, unless the caller says they are the
      // arguments' JSON text already in UTF-8 (made in pieces for a large one).
      headers['Content-Type'] = headers['Content-Type'] === 'application/json' ? 'application/json' : 'application/octet-stream';
    } else {
      body = JSON.stringify(args === undefined || args === null ? {} : args);
      headers['Content-Type'] = 'application/json';
    }
    const call = nextCall++;
    const slot = { parts: [], arrays: [], failure: null };
    slot.reply = new Promise((resolve) => { slot.resolve = resolve; });
    longReplies.set(call, slot);
    try {
      const response = await fetch(callBase + encodeURIComponent(String(command)) + '?call=' + call, {
        method: 'POST',
        headers,
        body,
        cache: 'no-store',
      });
      let value;
      if (response.status === 202) {
        // The reply came (or is coming) in parts, not as the body.
        const reply = await slot.reply;
        if (reply.failure) throw reply.failure;
        value = 'value' in reply ? reply.value : reply.text.length > 0 ? JSON.parse(reply.text) : null;
      } else {
        const text = await response.text();
        value = text.length > 0 ? JSON.parse(text) : null;
      }
      if (response.ok) return value;
      throw value;
    } finally {
      longReplies.delete(call);
    }
  }

  // Parts that are arrays of elements are parsed as they arrive, one part
  // per turn of the page's event loop: taking a part only queues it, so the
  // shell sends the next one while this one is parsed, and the page draws
  // between parts. The parsed parts are joined once, at the end: pushing
  // each element into one growing list made the collector go over that
  // whole list again after every part, which grew with the square of its
  // length. Parts of one text are joined at the end as well.
  const partQueue = [];
  const partTurn = new MessageChannel();
  partTurn.port1.onmessage = receiveReplyParts;
  function receiveReplyParts() {
    const next = partQueue.shift();
    if (partQueue.length > 0) partTurn.port2.postMessage(null);
    if (!next) return;
    const { call, slot, part, last } = next;
    // A call that failed after some parts came has already answered: its
    // parts are not read.
    if (!slot.failure && longReplies.get(call) === slot) {
      try {
        slot.arrays.push(JSON.parse(part));
      } catch (error) {
        slot.failure = error;
      }
    }
    if (!last) return;
    if (slot.failure) slot.resolve({ failure: slot.failure });
    else slot.resolve({ value: slot.arrays.length === 1 ? slot.arrays[0] : [].concat(...slot.arrays) });
  }

  function receiveReply(call, part, last, arrays) {
    const slot = longReplies.get(call);
    if (!slot) return;
    if (arrays) {
      partQueue.push({ call, slot, part: String(part), last });
      if (partQueue.length === 1) partTurn.port2.postMessage(null);
      return;
    }
    slot.parts.push(String(part));
    if (last) slot.resolve({ text: slot.parts.length === 1 ? slot.parts[0] : slot.parts.join('') });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') {
      return Promise.reject(new TypeError('listen() needs a handler function'));
    }
    const name = String(event);
    const id = nextHandlerId++;
    let handlers = handlersByEvent.get(name);
    if (!handlers) {
      handlers = new Map();
      handlersByEvent.set(name, handlers);
    }
    handlers.set(id, handler);
    const unlisten = () => {
      const current = handlersByEvent.get(name);
      if (!current) return;
      current.delete(id);
      if (current.size === 0) handlersByEvent.delete(name);
    };
    return Promise.resolve(unlisten);
  }

  function deliver(event, id, payload) {
    const handlers = handlersByEvent.get(event);
    if (!handlers) return;
    for (const handler of Array.from(handlers.values())) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error('[ipc] handler of "' + event + '" failed', error);
      }
    }
  }

  const fixed = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(window, '__CORVANE_SHELL_DELIVER__', { ...fixed, value: deliver });
  Object.defineProperty(window, '__CORVANE_SHELL_REPLY__', { ...fixed, value: receiveReply });
  Object.defineProperty(window, '__CORVANE_SHELL__', { ...fixed, value: Object.freeze({ invoke, listen }) });
})();
)JS";
    // The literal has static storage, so the view stays valid until the process ends. At the
    // script's end, deliver loops over a snapshot of the handlers: one removed during an event
    // still receives that event, and one added receives the next. A handler that throws is logged
    // and the rest still run. Each listen call takes its own id, so a function registered twice
    // runs twice, and each unlisten removes just its own registration; calling it again does no
    // harm.
    return script;
}

} // namespace corvane::shell
