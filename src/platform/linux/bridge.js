// The page's way to the native side, injected at document start before any script of the page runs.
//
// window.__METERBLOOM_BRIDGE__.invoke(command, args) sends one call over the "meterbloom" script-message
// handler and answers a promise: resolved with the command's JSON result, rejected with its error text
// (a string; the native side's rejection arrives as an Error whose message is that text as a JSON
// string, so that every character of it arrives). A call over the native side's size limit is
// rejected here with the native side's text, without being sent.
// window.__METERBLOOM__ holds the global script interfaces of the core and the five services: frozen
// wrappers that reach the same commands through the same invoke.
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers.meterbloom;
  // Taken now, so that nothing the page later replaces changes how calls travel.
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const freeze = Object.freeze;
  const codeUnit = Function.prototype.call.bind(String.prototype.charCodeAt);

  // The native side's limit on a message, in bytes of UTF-8, and its text for a message over it.
  const maxMessageBytes = 1048576;
  const tooLargeText = "bridge message too large (over 1048576 bytes)";

  // Whether a well-formed text (as JSON.stringify writes them) takes more than the limit in UTF-8: every
  // code unit takes at least one byte and at most three, a surrogate pair four.
  function tooLarge(text) {
    if (text.length > maxMessageBytes) return true;
    if (text.length * 3 <= maxMessageBytes) return false;
    let bytes = 0;
    for (let i = 0; i < text.length; i += 1) {
      const unit = codeUnit(text, i);
      bytes += unit < 0x80 ? 1 : unit < 0x800 || (unit >= 0xd800 && unit <= 0xdfff) ? 2 : 3;
    }
    return bytes > maxMessageBytes;
  }

  const errorText = (error) => (error instanceof Error ? error.message : String(error));
  // The native side's error text, sent as a JSON string; any other rejection keeps its own text.
  function answerErrorText(error) {
    const text = errorText(error);
    try {
      const decoded = parse(text);
      if (typeof decoded === "string") return decoded;
    } catch {
      // not one of the native side's texts
    }
    return text;
  }

  function invoke(command, args) {
    let message;
    try {
      message = stringify({ cmd: command, args: args === undefined ? {} : args });
      if (tooLarge(message)) return Promise.reject(tooLargeText);
      return post(message).then(undefined, (error) => {
        throw answerErrorText(error);
      });
    } catch (error) {
      return Promise.reject(errorText(error));
    }
  }

  // The commands of each service, as the command grants name them.
  const services = [
    ["autostart", ["disable", "enable", "is_enabled"]],
    [
      "notification",
      [
        "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "request_permission", "show",
      ],
    ],
    ["opener", ["open_url", "reveal_item_in_dir"]],
    ["process", ["exit", "restart"]],
    ["updater", ["check", "download", "download_and_install", "install"]],
  ];
  const camelCase = (name) => name.replace(/_([a-z])/g, (_, letter) => letter.toUpperCase());

  const interfaces = { core: freeze({ invoke }) };
  for (const [service, commands] of services) {
    const api = {};
    for (const command of commands) {
      const id = `plugin:${service}|${command}`;
      api[camelCase(command)] = (args = {}) => invoke(id, args);
    }
    interfaces[service] = freeze(api);
  }

  const fixed = (value) => ({ value: freeze(value), writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, "__METERBLOOM_BRIDGE__", fixed({ invoke }));
  Object.defineProperty(window, "__METERBLOOM__", fixed(interfaces));
})();
