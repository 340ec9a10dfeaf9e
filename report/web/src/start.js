// How a page of the report starts and what it says went wrong.

// The page's errors as they come: uncaught errors, unhandled rejections and console errors and
// warnings (which still reach the console), for its self-check.
export function collectPageErrors() {
  const errors = [];
  window.addEventListener('error', (e) => errors.push(e.message || String(e.error)));
  window.addEventListener('unhandledrejection', (e) => errors.push('unhandled rejection: ' + e.reason));
  for (const level of ['error', 'warn']) {
    const original = console[level].bind(console);
    console[level] = (...args) => { errors.push(level + ': ' + args.join(' ')); original(...args); };
  }
  return errors;
}

// start() builds the page; what throws is written into #vlm-check (where the headless check of
// a page opened with "?check" reads it) and thrown on.
export function startPage(start, errors) {
  try {
    start();
  } catch (e) {
    errors.push('start: ' + (e && e.stack ? e.stack : e));
    const out = document.getElementById('vlm-check');
    if (out) out.textContent = errors.map((x) => 'error ' + String(x).replace(/\s+/g, ' ')).join('\n') + '\nstate failed';
    throw e;
  }
}
