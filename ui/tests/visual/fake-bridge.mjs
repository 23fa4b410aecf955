// Runs inside the page before its script (Playwright init script): a stand-in for the shell's command
// bridge with realistic answers. Self-contained, since it is sent to the browser as source text.
export function install_fake_bridge(scenario) {
  const now = Date.now() / 1000;
  const base = {
    today: 4.37,
    week: 21.84,
    month: 80.12,
    last30d: 97.5,
    records: 12873,
    by_model: [
      ["claude-sonnet-4", 41.07],
      ["claude-opus-4-1", 22.9],
      ["gpt-5", 7.31],
      ["claude-3-5-haiku", 4.2],
      ["o4-mini", 2.66],
      ["claude-sonnet-4-5-with-a-very-long-experimental-model-name", 1.98],
    ],
    by_project: [
      ["meterbloom", 38.44],
      ["-home-dev-work-payments-service", 25.1],
      ["dotfiles", 9.8],
      ["openai", 6.78],
    ],
    series14: [2.1, 3.4, 0, 0, 5.9, 6.2, 4.8, 7.7, 3.3, 0.4, 0, 2.9, 6.1, 4.37],
    unpriced: [],
    menubar: "$4.37",
    budget: 100,
    budget_status: "warn",
  };
  const scenarios = {
    normal: {
      summary: base,
      settings: { monthly_budget: 100, sync_remote_pricing: true, last_pricing_sync: now - 3 * 86400 },
      detected: ["claude_code", "openclaw", "openai"],
      autostart: true,
      update: { version: "0.7.0", id: 1 },
    },
    edit: {
      summary: {
        ...base,
        budget: null,
        budget_status: "none",
        unpriced: ["mystery-coder-2", "local-llama-70b", "gemini-3-pro", "grok-code-fast", "qwen3-coder"],
      },
      settings: { monthly_budget: null, sync_remote_pricing: true, last_pricing_sync: now - 20 * 86400 },
      detected: ["claude_code"],
      autostart: false,
      update: null,
    },
    error: {
      summary: null,
      settings: { monthly_budget: null, sync_remote_pricing: false, last_pricing_sync: null },
      detected: [],
      autostart: false,
      update: null,
    },
  };
  const s = scenarios[scenario];
  const answers = {
    get_summary: () => {
      if (!s.summary) throw "cannot read /home/dev/.claude/projects: <permission denied>";
      return s.summary;
    },
    get_settings: () => s.settings,
    detected_sources: () => s.detected,
    "plugin:autostart|is_enabled": () => s.autostart,
    "plugin:updater|check": () => s.update,
    set_openai_key: () => {
      throw 'HTTP 401 (needs an Admin key with usage.read): {"error":{"message":"Incorrect API key provided"}}';
    },
  };
  window.__METERBLOOM_BRIDGE__ = {
    invoke(command, args) {
      window.__bridge_calls = [...(window.__bridge_calls ?? []), { command, args }];
      const answer = answers[command];
      if (!answer) return Promise.reject(`Command ${command} not found`);
      try {
        return Promise.resolve(answer(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
  };
}
