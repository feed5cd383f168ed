// End-to-end test of `roriv lsp` through the protocol client library from npm (the one the
// Visual Studio Code extension's client is built on): position encodings, snippets, and every
// request beyond hover and symbols, on a two-file project in a temporary directory.
//
//   node tests/editor/protocol_client_test.js --roriv build/release/roriv
//
// The library comes from editors/node_modules (scripts/install-deps installs it).
'use strict';

const assert = require('node:assert/strict');
const { test, after } = require('node:test');
const cp = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { createRequire } = require('node:module');
const { pathToFileURL } = require('node:url');

const editors = path.join(__dirname, '..', '..', 'editors');
const proto = createRequire(path.join(editors, 'package.json'))(
  'vscode-languageserver-protocol/node');

const rorivArg = process.argv.indexOf('--roriv');
const roriv = path.resolve(rorivArg > 0 ? process.argv[rorivArg + 1] : 'build/release/roriv');

const LIB = ['def scale(v, k)', '  return v * k', 'end', ''].join('\n');
const MAIN = [
  'import "lib.roriv" as lib',              // 0
  'struct Counter',                         // 1
  '  def init(start)',                      // 2
  '    self.count = start',                 // 3
  '  end',                                  // 4
  '  def total()',                          // 5
  '    return lib.scale(self.count, 2)',    // 6
  '  end',                                  // 7
  'end',                                    // 8
  'def twice(n)',                           // 9
  '  let next = lib.scale(n, 2)',           // 10
  '  let label = "Résumé" + str(next)',     // 11
  '  return lib.scale(next, 3)',            // 12
  'end',                                    // 13
  '',
].join('\n');
const LINES = MAIN.split('\n');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'roriv-lsp-client-'));
after(() => fs.rmSync(dir, { recursive: true, force: true }));
fs.writeFileSync(path.join(dir, 'lib.roriv'), LIB);
const libUri = pathToFileURL(path.join(dir, 'lib.roriv')).href;
const mainUri = pathToFileURL(path.join(dir, 'main.roriv')).href;

// The position of the n-th `needle` on a line of main.roriv (plus `offset` characters), in
// UTF-16 code units or, with utf8, in bytes.
function at(line, needle, { nth = 0, offset = 0, utf8 = false } = {}) {
  let i = -1;
  for (let k = 0; k <= nth; k++) i = LINES[line].indexOf(needle, i + 1);
  assert.ok(i >= 0, `${needle} on line ${line}`);
  const prefix = LINES[line].slice(0, i + offset);
  return { line, character: utf8 ? Buffer.byteLength(prefix) : prefix.length };
}

function place(loc) {
  const file = loc.uri === libUri ? 'lib' : loc.uri === mainUri ? 'main' : loc.uri;
  return `${file} ${loc.range.start.line}:${loc.range.start.character}`;
}

// Starts a server, initializes it with the client's capabilities and opens main.roriv.
async function start(capabilities) {
  const child = cp.spawn(roriv, ['lsp'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const conn = proto.createProtocolConnection(
    new proto.StreamMessageReader(child.stdout), new proto.StreamMessageWriter(child.stdin));
  const diagnostics = [];
  conn.onNotification(proto.PublishDiagnosticsNotification.type, (p) => diagnostics.push(p));
  conn.listen();
  const init = await conn.sendRequest(proto.InitializeRequest.type, {
    processId: process.pid, rootUri: pathToFileURL(dir).href, capabilities,
  });
  await conn.sendNotification(proto.InitializedNotification.type, {});
  await conn.sendNotification(proto.DidOpenTextDocumentNotification.type, {
    textDocument: { uri: mainUri, languageId: 'roriv', version: 1, text: MAIN },
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const ask = (type, position, extra = {}) =>
    conn.sendRequest(type, { textDocument: { uri: mainUri }, position, ...extra });
  const stop = async () => {
    await conn.sendRequest(proto.ShutdownRequest.type);
    await conn.sendNotification(proto.ExitNotification.type);
    assert.equal(await exited, 0);
    conn.dispose();
  };
  return { conn, init, ask, stop, diagnostics };
}

const edit = async (s, text, version) => {
  s.diagnostics.length = 0;
  await s.conn.sendNotification(proto.DidChangeTextDocumentNotification.type, {
    textDocument: { uri: mainUri, version }, contentChanges: [{ text }],
  });
  for (let i = 0; i < 200 && s.diagnostics.length === 0; i++) {
    await new Promise((r) => setTimeout(r, 10));
  }
  return s.diagnostics[0].diagnostics;
};

test('a client that negotiates nothing counts in UTF-16 and gets no snippets', async () => {
  const s = await start({});
  try {
    assert.equal(s.init.capabilities.positionEncoding, undefined);
    // "next" after "Résumé": the cursor in UTF-16 units hits it.
    const hover = await s.ask(proto.HoverRequest.type, at(11, 'next', { offset: 1 }));
    assert.equal(hover.contents.value, '`let next` — local of `def twice(n)`');
    const def = await s.ask(proto.DefinitionRequest.type, at(11, 'next', { offset: 1 }));
    assert.equal(place(def), 'main 10:6');
    const items = await s.ask(proto.CompletionRequest.type, { line: 14, character: 0 });
    assert.ok(items.some((i) => i.label === 'len'));
    assert.ok(items.every((i) => !(i.insertText || '').includes('$') && !i.insertTextFormat));
  } finally {
    await s.stop();
  }
});

test('a client that offers utf-8 counts in bytes and may take snippets', async () => {
  const s = await start({
    general: { positionEncodings: ['utf-16', 'utf-8'] },
    textDocument: { completion: { completionItem: { snippetSupport: true } } },
  });
  try {
    assert.equal(s.init.capabilities.positionEncoding, 'utf-8');
    const hover = await s.ask(proto.HoverRequest.type, at(11, 'next', { offset: 1, utf8: true }));
    assert.equal(hover.contents.value, '`let next` — local of `def twice(n)`');
    const items = await s.ask(proto.CompletionRequest.type, { line: 14, character: 0 });
    const len = items.find((i) => i.label === 'len');
    assert.equal(len.insertText, 'len($1)');
    assert.equal(len.insertTextFormat, proto.InsertTextFormat.Snippet);
  } finally {
    await s.stop();
  }
});

test('definitions, references, highlights, rename and signatures', async () => {
  const s = await start({ textDocument: { rename: { prepareSupport: true } } });
  try {
    assert.deepEqual(s.init.capabilities.renameProvider, { prepareProvider: true });
    const D = proto.DefinitionRequest.type;
    assert.equal(place(await s.ask(D, at(3, 'start'))), 'main 2:11');       // a parameter
    assert.equal(place(await s.ask(D, at(12, 'next'))), 'main 10:6');       // a local
    assert.equal(place(await s.ask(D, at(6, 'count'))), 'main 3:9');        // a field of self
    assert.equal(place(await s.ask(D, at(6, 'scale'))), 'lib 0:4');         // another file

    const R = proto.ReferencesRequest.type;
    const refs = async (includeDeclaration) =>
      (await s.ask(R, at(10, 'scale'), { context: { includeDeclaration } })).map(place);
    assert.deepEqual(await refs(false), ['main 6:15', 'main 10:17', 'main 12:13']);
    assert.deepEqual(await refs(true), ['lib 0:4', 'main 6:15', 'main 10:17', 'main 12:13']);

    const hl = await s.ask(proto.DocumentHighlightRequest.type, at(10, 'next'));
    assert.deepEqual(hl.map((h) => `${h.range.start.line}:${h.kind}`), ['10:3', '11:2', '12:2']);

    const prep = await s.ask(proto.PrepareRenameRequest.type, at(12, 'next'));
    assert.equal(prep.placeholder, 'next');
    assert.equal(await s.ask(proto.PrepareRenameRequest.type, at(9, 'def')), null);
    assert.equal(await s.ask(proto.PrepareRenameRequest.type, at(11, 'str')), null);

    const rename = async (position, newName) => {
      const r = await s.ask(proto.RenameRequest.type, position, { newName });
      const out = {};
      for (const [uri, edits] of Object.entries(r.changes)) {
        out[uri === libUri ? 'lib' : 'main'] = edits.map((e) => e.range.start.line);
      }
      return out;
    };
    assert.deepEqual(await rename(at(10, 'next'), 'after'), { main: [10, 11, 12] });
    assert.deepEqual(await rename(at(12, 'scale'), 'times'), { lib: [0], main: [6, 10, 12] });
    await assert.rejects(s.ask(proto.RenameRequest.type, at(10, 'next'), { newName: 'end' }));

    const sig = await s.ask(proto.SignatureHelpRequest.type, at(12, '3'));
    assert.equal(sig.signatures[0].label, 'lib.def scale(v, k)');
    assert.equal(sig.activeParameter, 1);
    const builtin = await s.ask(proto.SignatureHelpRequest.type, at(11, 'next'));
    assert.equal(builtin.signatures[0].label, 'str(x) — convert to string');
    assert.equal(builtin.activeParameter, 0);

    // A block left open: the diagnostic points at its opener.
    const diags = await edit(s, MAIN.replace('  end\n  def total', '  def total'), 2);
    const related = diags[0].relatedInformation;
    assert.equal(related[0].location.range.start.line, 1);  // struct Counter
  } finally {
    await s.stop();
  }
});
