// How a page of the report starts: start() builds it; what throws is written into #vlm-check
// (where the headless check of a page opened with "?check" reads it) and thrown on.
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
