// Histograms of a figure over the clips, before and after balancing overlaid, as SVG: the
// range from the 1st to the 99th percentile of both, the clips beyond it counted into the end
// bins (marked "≤" and "≥").
const SVG = 'http://www.w3.org/2000/svg';
const BINS = 30;
const W = 300, H = 150, PAD_L = 34, PAD_B = 30, PAD_T = 8, PAD_R = 8;

function svg(tag, attrs, parent) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (parent) parent.appendChild(e);
  return e;
}

function percentile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.round(q * (sorted.length - 1))))];
}

function counts(values, lo, hi) {
  const c = new Array(BINS).fill(0);
  const span = hi - lo || 1;
  for (const v of values) c[Math.min(BINS - 1, Math.max(0, Math.floor(((v - lo) / span) * BINS)))] += 1;
  return c;
}

// series: [{label, values (numbers, unknown left out), cls}]; what the self-check reads back.
export function drawHistogram(parent, title, unit, series) {
  const box = document.createElement('figure');
  box.className = 'histogram';
  const caption = document.createElement('figcaption');
  caption.textContent = `${title} [${unit}]`;
  box.appendChild(caption);
  parent.appendChild(box);
  const all = series.flatMap((s) => s.values).sort((a, b) => a - b);
  const info = { title, bars: 0, totals: series.map((s) => s.values.length) };
  if (!all.length) {
    const p = document.createElement('p');
    p.className = 'hint';
    p.textContent = 'no clip has this figure';
    box.appendChild(p);
    return info;
  }
  let lo = percentile(all, 0.01), hi = percentile(all, 0.99);
  if (hi <= lo) { lo -= 0.5; hi += 0.5; }
  const bins = series.map((s) => counts(s.values, lo, hi));
  const top = Math.max(1, ...bins.flat());
  const root = svg('svg', { viewBox: `0 0 ${W} ${H}`, width: W, height: H, role: 'img' }, box);
  const plotW = W - PAD_L - PAD_R, plotH = H - PAD_B - PAD_T;
  const bw = plotW / BINS;
  series.forEach((s, k) => {
    bins[k].forEach((n, i) => {
      if (!n) return;
      const h = (n / top) * plotH;
      const bar = svg('rect', { x: PAD_L + i * bw + 0.5, y: PAD_T + plotH - h, width: Math.max(1, bw - 1), height: h, class: `bar ${s.cls}` }, root);
      svg('title', {}, bar).textContent = `${s.label}: ${n} clips`;
      info.bars += 1;
    });
  });
  svg('line', { x1: PAD_L, y1: PAD_T + plotH, x2: W - PAD_R, y2: PAD_T + plotH, class: 'axis' }, root);
  const label = (x, text, anchor) => {
    const t = svg('text', { x, y: H - PAD_B + 14, 'text-anchor': anchor, class: 'tick' }, root);
    t.textContent = text;
  };
  label(PAD_L, `≤${lo.toFixed(1)}`, 'start');
  label(W - PAD_R, `≥${hi.toFixed(1)}`, 'end');
  if (lo < 0 && hi > 0) {
    const x0 = PAD_L + ((0 - lo) / (hi - lo)) * plotW;
    svg('line', { x1: x0, y1: PAD_T, x2: x0, y2: PAD_T + plotH, class: 'zero' }, root);
    label(x0, '0', 'middle');
  }
  const peak = svg('text', { x: PAD_L - 4, y: PAD_T + 9, 'text-anchor': 'end', class: 'tick' }, root);
  peak.textContent = String(top);
  const legend = svg('g', {}, root);
  series.forEach((s, k) => {
    svg('rect', { x: PAD_L + 6 + 70 * k, y: H - 12, width: 9, height: 9, class: `bar ${s.cls}` }, legend);
    const t = svg('text', { x: PAD_L + 18 + 70 * k, y: H - 4, class: 'tick' }, legend);
    t.textContent = `${s.label} (${s.values.length})`;
  });
  return info;
}
