// Starts `roriv lsp` for .roriv files and connects it to the editor.
const vscode = require("vscode");
const { LanguageClient, TransportKind } = require("vscode-languageclient/node");

let client;

// The program to run comes from the user's own settings only, never from the workspace that
// is open: a folder someone else wrote must not choose what runs.
function serverPath() {
  const setting = vscode.workspace.getConfiguration("roriv").inspect("path");
  return (setting && setting.globalValue) || "roriv";
}

function activate(context) {
  const serverOptions = {
    command: serverPath(),
    args: ["lsp"],
    transport: TransportKind.stdio,
  };
  const clientOptions = {
    documentSelector: [
      { scheme: "file", language: "roriv" },
      { scheme: "untitled", language: "roriv" },
    ],
  };
  client = new LanguageClient("roriv", "Roriv language server", serverOptions, clientOptions);
  context.subscriptions.push(client);
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
