// The server's HTTP API and its live socket, on the page's own origin.

// The API lives beside the page's folder, not at the host's root: behind a
// reverse proxy the server may sit below a path (<prefix>/app/ -> <prefix>/v1/).
const ROOT = new URL('../', location.href);
const apiUrl = (path) => new URL(path.replace(/^\//, ''), ROOT);

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

async function errorOf(response) {
  let detail = '';
  try {
    const body = await response.json();
    if (body && typeof body.detail === 'string') detail = body.detail;
  } catch {
    // not JSON: the status line says enough
  }
  return new ApiError(response.status, detail || `Ошибка сервера (${response.status})`);
}

export async function call(method, path, { token, json, form, as = 'json', keepalive } = {}) {
  const headers = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  let body;
  if (json !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(json);
  } else if (form) {
    body = form;
  }
  let response;
  try {
    response = await fetch(apiUrl(path), { method, headers, body, cache: 'no-store', keepalive });
  } catch {
    throw new ApiError(0, 'Сервер недоступен. Проверьте подключение к сети');
  }
  if (!response.ok) throw await errorOf(response);
  if (as === 'blob') return response.blob();
  return response.json();
}

const BACKOFF_MS = [500, 1000, 2000, 5000, 10000, 20000, 30000];

// One socket with reconnection: each failed attempt waits longer, a
// connection that opened starts the sequence again.
export class LiveSocket {
  constructor(token, { onEvent, onState, beforeRetry }) {
    this.token = token;
    this.onEvent = onEvent;
    this.onState = onState;
    this.beforeRetry = beforeRetry;
    this.failures = 0;
    this.timer = 0;
    this.ws = null;
    this.stopped = false;
  }

  start() {
    this.stopped = false;
    this.open();
  }

  open() {
    const url = apiUrl('/v1/ws');
    url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
    url.search = `token=${encodeURIComponent(this.token)}`;
    const ws = new WebSocket(url);
    this.ws = ws;
    ws.onopen = () => {
      this.failures = 0;
      this.onState(true);
    };
    ws.onmessage = (message) => {
      if (typeof message.data !== 'string') return;
      let event;
      try {
        event = JSON.parse(message.data);
      } catch {
        return;
      }
      if (event && typeof event === 'object' && !Array.isArray(event)) this.onEvent(event);
    };
    ws.onclose = () => {
      if (this.ws !== ws || this.stopped) return;
      this.ws = null;
      this.onState(false);
      const delay = BACKOFF_MS[Math.min(this.failures, BACKOFF_MS.length - 1)];
      this.failures++;
      this.timer = setTimeout(async () => {
        if (this.stopped) return;
        if (this.beforeRetry && !(await this.beforeRetry())) return;
        if (!this.stopped) this.open();
      }, delay * (0.8 + Math.random() * 0.4));
    };
  }

  // Back at once when the network or the tab returns.
  nudge() {
    if (this.stopped || this.ws) return;
    clearTimeout(this.timer);
    this.open();
  }

  stop() {
    this.stopped = true;
    clearTimeout(this.timer);
    if (this.ws) {
      const ws = this.ws;
      this.ws = null;
      ws.close();
    }
  }
}
