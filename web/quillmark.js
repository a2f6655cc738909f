// Quillmark from the sales service's page: the local API of the till's
// Quillmark (http://127.0.0.1:48765), and the quillmark:print link when the
// API does not answer. A plain ES module: no build step, no dependency.
//
//   import { status, requestPrint } from './quillmark.js';
//   const r = await requestPrint();
//   // r.path: "api" (Quillmark took the request), "link" (the link was
//   // opened instead) or "none" (neither); r.message says it in Polish.
//
// Every function resolves, never rejects: a page shows r.message and goes on.

export const DEFAULT_API = 'http://127.0.0.1:48765';
export const PRINT_LINK = 'quillmark:print';

const NO_ANSWER =
  'Quillmark na tym komputerze nie odpowiada: nie działa albo przeglądarka ' +
  'nie pozwoliła tej stronie połączyć się z urządzeniami w sieci lokalnej';

// One call of the API. Resolves to {answered: true, httpStatus, body} when
// Quillmark answered (whatever the status), {answered: false, reason} when
// nothing came back: Quillmark not running, the browser's permission for the
// local network refused, the page's origin refused (the browser then hides
// the answer), or no answer within timeoutMs.
async function call(method, path, { api = DEFAULT_API, timeoutMs = 10000 } = {}) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const response = await fetch(api.replace(/\/+$/, '') + path, {
      method,
      mode: 'cors',
      credentials: 'omit',
      cache: 'no-store',
      signal: abort.signal,
    });
    let body = null;
    try {
      body = await response.json();
    } catch {
      body = null;
    }
    return { answered: true, httpStatus: response.status, body };
  } catch (e) {
    const timedOut = e && e.name === 'AbortError';
    return {
      answered: false,
      reason: timedOut ? `Quillmark nie odpowiedział w ciągu ${timeoutMs / 1000} s` : NO_ANSWER,
    };
  } finally {
    clearTimeout(timer);
  }
}

function refusal(answer) {
  const error = answer.body && answer.body.error;
  return {
    path: 'api',
    ok: false,
    httpStatus: answer.httpStatus,
    code: error ? error.code : '',
    message: error ? error.message : `Quillmark odpowiedział kodem ${answer.httpStatus}`,
  };
}

// The printer, the queue and the last document, as GET /v1/status gives
// them: {path: "api", ok: true, status: {...}, message}; when the API does
// not answer {path: "none", ok: false, message}.
export async function status(options = {}) {
  const answer = await call('GET', '/v1/status', options);
  if (!answer.answered)
    return { path: 'none', ok: false, message: answer.reason };
  if (answer.httpStatus !== 200)
    return refusal(answer);
  const printer = (answer.body && answer.body.printer) || {};
  let message = 'Quillmark działa, ale drukarka nie jest połączona';
  if (printer.connected)
    message = printer.protocol ? `Drukarka ${printer.protocol} jest połączona` : 'Drukarka jest połączona';
  return { path: 'api', ok: true, status: answer.body, message };
}

// Opens the quillmark:print link: the browser asks whether to open it with
// Quillmark (qmhub), which then fetches the waiting document from the cloud.
// Call it from a click handler: browsers open such links only on the
// user's gesture.
export function openPrintLink() {
  const a = document.createElement('a');
  a.href = PRINT_LINK;
  a.rel = 'noopener';
  a.style.display = 'none';
  (document.body || document.documentElement).appendChild(a);
  a.click();
  a.remove();
}

// Asks the till's Quillmark to fetch and print the document waiting in the
// cloud (POST /v1/print-request). When the API does not answer, opens the
// quillmark:print link instead (unless options.fallback is false).
// Resolves to {path, ok, message} and more:
//   path "api":  Quillmark took the request (ok true) or refused it (ok
//                false, httpStatus, code);
//   path "link": the API did not answer (reason), the link was opened;
//   path "none": the API did not answer and fallback was false.
export async function requestPrint(options = {}) {
  const answer = await call('POST', '/v1/print-request', options);
  if (answer.answered) {
    if (answer.httpStatus !== 202)
      return refusal(answer);
    return { path: 'api', ok: true, message: 'Quillmark pobiera dokument z chmury i drukuje go' };
  }
  if (options.fallback === false)
    return { path: 'none', ok: false, reason: answer.reason, message: answer.reason };
  openPrintLink();
  return {
    path: 'link',
    ok: true,
    reason: answer.reason,
    message: `${answer.reason}. Otwarto odnośnik ${PRINT_LINK}: przeglądarka zapyta, czy otworzyć go w Quillmark`,
  };
}
