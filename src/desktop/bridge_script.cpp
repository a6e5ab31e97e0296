/*
 * Builds the script that gives the page its `window.__TIDEWHARF__` object, and makes the token
 * that each of its messages carries. `invoke` encodes the arguments as JSON text, posts them with
 * the token to the WebKit message handler, and parses the text that comes back. Events travel the
 * other way through `__dispatch`, which parses the payload anew for each listener, so one listener
 * cannot alter what the next one sees, and logs a listener's exception without stopping the rest.
 * Running the script again in the same window returns early and keeps the first bridge with its
 * listeners.
 */
#include "desktop/bridge_script.h"

#include <random>

namespace tw::desktop {
namespace {

// NOTE: the token appears only inside this closure; page scripts can use the
// bridge but cannot read it, and other frames cannot reach the closure.
constexpr std::string_view script_head = R"js((function (token) {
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
    return () => {
      entries.delete(entry);
    };
  };
  const dispatch = (event, payloadJson) => {
    const entries = listeners.get(event);
    if (!entries) return;
    for (const entry of [...entries]) {
      try {
        entry(JSON.parse(payloadJson));
      } catch (error) {
        console.error(error);
      }
    }
  };

  // Arguments and results travel as JSON text: WebKit's own conversion of
  // objects between the page and the host does not keep the order of keys.
  const bridge = {
    invoke: (command, args = {}) =>
      send(() => ({ kind: 'invoke', command, args: encodeArgs(command, args) })).then((text) => JSON.parse(text)),
    listen,
    window: Object.freeze({
      show: () => send(() => ({ kind: 'window.show' })).then(() => undefined),
      focus: () => send(() => ({ kind: 'window.focus' })).then(() => undefined),
    }),
  };
  Object.defineProperty(bridge, '__dispatch', { value: dispatch });
  Object.defineProperty(window, '__TIDEWHARF__', { value: Object.freeze(bridge), enumerable: true });
})()js";

}  // namespace

std::string bridge_script(std::string_view token) {
    // The token is hexadecimal, so it needs no quoting beyond the quotes.
    std::string script(script_head);
    // `script_head` ends with the opening parenthesis of the closure's call, so a token `ab12`
    // completes it as `})("ab12");`.
    script += '"';
    script += token;
    script += "\");\n";
    return script;
}

// Gives 32 digits of 4 bits each, 128 bits in all. The alphabet must stay free of quotes and
// backslashes, because `bridge_script` inserts the token unescaped.
std::string make_bridge_token() {
    std::random_device random;
    constexpr char digits[] = "0123456789abcdef";
    std::string token;
    // 16 divides the generator's range of 2^32 values evenly, so no digit is favoured.
    for (int i = 0; i < 32; ++i) token += digits[random() % 16];
    return token;
}

}  // namespace tw::desktop
