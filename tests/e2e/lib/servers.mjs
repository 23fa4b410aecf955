// Local stand-ins for the two remote services, on 127.0.0.1 (the only host the application accepts
// from MB_PRICE_LIST_URL and MB_OPENAI_BASE_URL). Each records the requests it got.
import { createServer } from "node:http";

async function listen(handler) {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, authorization: req.headers.authorization });
    handler(req, res);
  });
  await new Promise((ok, fail) => {
    server.once("error", fail);
    server.listen(0, "127.0.0.1", ok);
  });
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close() {
      server.closeAllConnections();
      return new Promise((ok) => server.close(ok));
    },
  };
}

function send_json(res, status, value) {
  res.writeHead(status, { "Content-Type": "application/json" }).end(JSON.stringify(value));
}

export const PRICE_LIST_PATH = "/model_prices_and_context_window.json";

/** The LiteLLM price list: serves `list` (an object of model entries) at PRICE_LIST_PATH. */
export async function price_list_server(list) {
  const server = await listen((req, res) => {
    if (req.method === "GET" && new URL(req.url, "http://x").pathname === PRICE_LIST_PATH) send_json(res, 200, list);
    else send_json(res, 404, { error: "not found" });
  });
  return { ...server, list_url: server.url + PRICE_LIST_PATH };
}

export const OPENAI_USAGE_PATH = "/v1/organization/usage/completions";
export const OPENAI_REFUSAL = { error: { message: "Incorrect API key provided" } };

/**
 * The OpenAI organisation usage API: answers `buckets` (the API's day buckets) to the bearer of
 * `good_key` and 401 with OPENAI_REFUSAL to anyone else.
 */
export async function openai_server(good_key, buckets) {
  return listen((req, res) => {
    if (new URL(req.url, "http://x").pathname !== OPENAI_USAGE_PATH) send_json(res, 404, { error: "not found" });
    else if (req.headers.authorization !== `Bearer ${good_key}`) send_json(res, 401, OPENAI_REFUSAL);
    else send_json(res, 200, { object: "page", data: buckets, has_more: false, next_page: null });
  });
}
