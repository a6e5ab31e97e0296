#!/usr/bin/env node
'use strict';
// A stand-in phone: joins the relay with a pairing code and stays paired.
//
//   node phone.js RELAY_URL PAIRING_CODE
//   node phone.js --state-dir DIR      (code and relay from the bridge's files in DIR)
//
// Prints "paired" once the relay confirms, then holds the connection until
// SIGTERM, SIGINT or the end of a non-terminal stdin, and exits 0. A refused
// code, an unreachable relay or a dropped connection: a message on stderr
// and exit 1.
//
// Protocol: phone -> relay {"type":"join","code"}; relay -> phone
// {"type":"paired","bridgeId"} or {"type":"error","error","message"}.

const fs = require('node:fs');
const path = require('node:path');
const WebSocket = require('ws');

function fail(message) {
  process.stderr.write(`${message}\n`);
  process.exit(1);
}

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return undefined;
  }
}

function fromStateDir(dir) {
  const session = readJson(path.join(dir, 'pairing-session.json'));
  if (!session || typeof session.pairingCode !== 'string') {
    fail(`No pairing session in ${dir}; is the bridge running?`);
  }
  const payload = session.pairingPayload || {};
  if (Number.isInteger(payload.expiresAt) && payload.expiresAt <= Date.now()) {
    fail(`The pairing code in ${dir} has expired; is the bridge running?`);
  }
  const config = readJson(path.join(dir, 'daemon-config.json')) || {};
  const relayUrl = payload.relayUrl || config.relayUrl;
  if (typeof relayUrl !== 'string') fail(`No relay URL in ${dir}.`);
  return { relayUrl, code: session.pairingCode };
}

function parseArgs(argv) {
  if (argv.length === 2 && argv[0] === '--state-dir') return fromStateDir(argv[1]);
  if (argv.length === 2 && !argv[0].startsWith('--')) return { relayUrl: argv[0], code: argv[1] };
  fail('usage: phone.js RELAY_URL PAIRING_CODE | phone.js --state-dir DIR');
}

function main() {
  const { relayUrl, code } = parseArgs(process.argv.slice(2));
  if (!/^wss?:\/\//.test(relayUrl)) fail(`The relay URL must begin with ws:// or wss:// (got "${relayUrl}").`);

  let paired = false;
  let leaving = false;
  let inputEnded = false;
  let problem = null;

  let ws;
  try {
    ws = new WebSocket(relayUrl, { handshakeTimeout: 5000 });
  } catch (err) {
    fail(`Bad relay URL "${relayUrl}": ${err.message}`);
  }

  function leave() {
    if (leaving) return;
    leaving = true;
    if (ws.readyState === WebSocket.CLOSED) process.exit(0);
    ws.close(1000, 'phone leaving');
    setTimeout(() => process.exit(0), 500).unref();
  }

  ws.on('open', () => ws.send(JSON.stringify({ type: 'join', code })));
  ws.on('message', (data) => {
    let message;
    try {
      message = JSON.parse(data.toString());
    } catch {
      return;
    }
    if (message.type === 'paired' && !paired) {
      paired = true;
      process.stdout.write('paired\n');
      if (inputEnded) leave();
    } else if (message.type === 'error') {
      problem = `The relay refused: ${message.message || message.error}.`;
    }
  });
  ws.on('error', (err) => {
    if (!problem) problem = `Cannot reach the relay at ${relayUrl}: ${err.code || err.message}.`;
  });
  ws.on('close', () => {
    if (leaving) process.exit(0);
    fail(problem || (paired ? 'The relay closed the connection.' : 'The relay closed the connection before pairing.'));
  });

  process.on('SIGTERM', leave);
  process.on('SIGINT', leave);
  // Only a pipe or file ends; reading a terminal from a background job
  // would stop the process, so a terminal is left alone.
  if (!process.stdin.isTTY) {
    const ended = () => {
      inputEnded = true;
      if (paired) leave();
    };
    process.stdin.on('end', ended);
    process.stdin.on('error', ended);
    process.stdin.resume();
  }
}

main();
