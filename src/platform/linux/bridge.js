// The page's way to the native side, injected at document start before any script of the page runs.
//
// window.__METERBLOOM_BRIDGE__.invoke(command, args) sends one call over the "meterbloom" script-message
// handler and answers a promise: resolved with the command's JSON result, rejected with its error text
// (a string; the native side's rejection arrives as an Error whose message is that text).
// window.__METERBLOOM__ holds the global script interfaces of the core and the five services: frozen
// wrappers that reach the same commands through the same invoke.
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers.meterbloom;
  // Taken now, so that nothing the page later replaces changes how calls travel.
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const freeze = Object.freeze;

  const errorText = (error) => (error instanceof Error ? error.message : String(error));

  function invoke(command, args) {
    let message;
    try {
      message = stringify({ cmd: command, args: args === undefined ? {} : args });
      return post(message).then(undefined, (error) => {
        throw errorText(error);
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
