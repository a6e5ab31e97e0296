/*
 * Builds the JavaScript that gives a page its channel to the host, and the token its messages
 * carry. `script_head` is a function cut off at the opening parenthesis of its call, and
 * `page_channel_script` appends the arguments. In the page, `invoke` sends its arguments as JSON
 * text and parses the text that comes back. Events come the other way through `__dispatch`: one
 * the host held joins `kept` if nobody listens yet or others wait there, and a microtask delivers
 * it, while any other event without a listener is dropped. A second run in the same window returns
 * at once, leaving the first channel in place.
 */
#include "desktop/page_channel_script.h"

#include <random>

#include "os/json.h"

namespace tw::desktop {
namespace {

// NOTE: the token appears only inside this closure; page scripts can use the
// page channel but cannot read it, and other frames cannot reach the closure.
constexpr std::string_view script_head = R"js((function (token, restoredText) {
  'use strict';
  if (window.__TIDEWHARF__) return;
  const handler = window.webkit.messageHandlers.tidewharf;
  const post = handler.postMessage.bind(handler);

  // The host's error arrives as an Error; the page gets its text alone.
  const plainText = (error) => {
    throw error instanceof Error ? error.message : String(error);
  };
  // The message is made inside the promise, so that arguments that cannot
  // become JSON (a cycle, a BigInt) reject it like every other failure.
  const send = (makeMessage) =>
    new Promise((resolve) => resolve(post({ ...makeMessage(), token }))).catch(plainText);
  const encodeArgs = (command, args) => {
    try {
      return JSON.stringify(args);
    } catch (error) {
      throw `invalid args for command \`${command}\`: ${error instanceof Error ? error.message : String(error)}`;
    }
  };

  const listeners = new Map();
  const listening = (event) => (listeners.get(event)?.size ?? 0) > 0;
  const deliver = (event, payloadJson) => {
    for (const entry of [...listeners.get(event)]) {
      try {
        entry(JSON.parse(payloadJson));
      } catch (error) {
        console.error(error);
      }
    }
  };

  // Events the host held for this page while it was away (a tray action's
  // "show-qr"), kept in order until someone listens for them. They go out
  // after the listen() call returns, so a page subscribing to several events
  // in a row has all its handlers in place first.
  const kept = [];
  let flushing = false;
  const flushKept = () => {
    flushing = false;
    const waiting = kept.splice(0);
    for (const held of waiting) {
      if (listening(held.event)) deliver(held.event, held.payloadJson);
      else kept.push(held);
    }
  };
  const scheduleFlush = () => {
    if (flushing) return;
    flushing = true;
    queueMicrotask(flushKept);
  };

  const listen = (event, handler) => {
    let entries = listeners.get(event);
    if (!entries) {
      entries = new Set();
      listeners.set(event, entries);
    }
    // A wrapper per subscription, so subscribing one handler twice gives two
    // independent unlisten functions.
    const entry = (payload) => handler(payload);
    entries.add(entry);
    if (kept.some((held) => held.event === event)) scheduleFlush();
    return () => {
      entries.delete(entry);
    };
  };
  // `keepUntilListened`: the host held the event for this page; with nobody
  // listening yet it waits for the first listener instead of being lost.
  const dispatch = (event, payloadJson, keepUntilListened) => {
    if (keepUntilListened && (kept.length > 0 || !listening(event))) {
      kept.push({ event, payloadJson });
      scheduleFlush();
      return;
    }
    if (listening(event)) deliver(event, payloadJson);
  };

  // What the page asks the host to keep while its view is released: the
  // provider's answer, as JSON text, taken just before the view goes.
  let keeper = null;
  const keep = (provider) => {
    if (typeof provider !== 'function') throw new TypeError('keep() takes a function');
    keeper = provider;
  };
  const snapshot = () => {
    if (!keeper) return null;
    try {
      const text = JSON.stringify(keeper());
      return typeof text === 'string' ? text : null;
    } catch (error) {
      console.error(error);
      return null;
    }
  };
  // What the page kept before the view it replaces was released.
  const freeze = (value) => {
    if (typeof value === 'object' && value !== null) {
      for (const member of Object.values(value)) freeze(member);
      Object.freeze(value);
    }
    return value;
  };
  let restored;
  if (typeof restoredText === 'string') {
    try {
      restored = freeze(JSON.parse(restoredText));
    } catch (error) {
      console.error(error);
    }
  }

  // Arguments and results travel as JSON text: WebKit's own conversion of
  // objects between the page and the host does not keep the order of keys.
  const channel = {
    invoke: (command, args = {}) =>
      send(() => ({ kind: 'invoke', command, args: encodeArgs(command, args) })).then((text) => JSON.parse(text)),
    listen,
    keep,
    restored,
    window: Object.freeze({
      show: () => send(() => ({ kind: 'window.show' })).then(() => undefined),
      focus: () => send(() => ({ kind: 'window.focus' })).then(() => undefined),
    }),
  };
  Object.defineProperty(channel, '__dispatch', { value: dispatch });
  Object.defineProperty(channel, '__snapshot', { value: snapshot });
  Object.defineProperty(window, '__TIDEWHARF__', { value: Object.freeze(channel), enumerable: true });
})()js";

}  // namespace

// Completes the call that `script_head` leaves open: a token `ab12` with nothing kept ends the
// script with `})("ab12", null);`. The appends follow the function's parameters, `token` then
// `restoredText`. `read_page_message` must be given the same token, as it refuses messages that
// carry another.
std::string page_channel_script(std::string_view token, const std::optional<std::string>& restored_json) {
    // The token is hexadecimal, so it needs no quoting beyond the quotes.
    std::string script(script_head);
    script += '"';
    script += token;
    // With `null` the script's test for a string fails and `restored` stays undefined. Kept text
    // such as `{"a":1}` arrives as a string and is parsed there; bytes that are not valid UTF-8
    // are replaced, where `dump` would by default throw.
    script += "\", ";
    // The kept text goes in as a JSON string literal, parsed by the script:
    // whatever it holds, it never becomes script. ASCII only, so that no
    // line separator or stray byte ends the literal.
    script += restored_json ? Json(*restored_json).dump(-1, ' ', true, Json::error_handler_t::replace) : "null";
    script += ");\n";
    return script;
}

// Makes 32 hexadecimal digits of 4 bits each, 128 bits in all. `page_channel_script` puts the
// token between quotes unescaped, so an alphabet with a quote or a backslash would break that
// literal. Each call draws a new token, so one result has to serve both the script and the check
// of its messages.
std::string make_page_channel_token() {
    std::random_device random;
    constexpr char digits[] = "0123456789abcdef";
    std::string token;
    // The remainder picks the digit: a draw of 29 leaves 13, which is `d`. Sixteen divides the
    // range of `random_device` evenly, so no digit is favoured.
    for (int i = 0; i < 32; ++i) token += digits[random() % 16];
    return token;
}

}  // namespace tw::desktop
