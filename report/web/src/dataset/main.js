// The dataset page's script: one batch's clips from the embedded data, as counts per verdict,
// histograms before and after balancing, the failures grouped by reason and a table of every
// clip. The state of the table is in the URL's fragment, e.g.
// "#sort=after_support_margin_min_mm&down&verdict=infeasible,repaired&q=walk", and the page
// opened with "?check" writes its self-check into #vlm-check.
import { tableColumns } from './columns.js';
import { drawHistogram } from './histograms.js';
import { ClipTable } from './table.js';
import { collectPageErrors, startPage } from '../start.js';

const errors = collectPageErrors();

const VERDICTS = ['failed', 'infeasible', 'repairable', 'repaired', 'feasible'];

function readData() {
  const doc = JSON.parse(document.getElementById('vlm-dataset-data').textContent);
  const c = doc.clips;
  const clips = c.name.map((name, i) => ({
    name, clip: c.clip[i], state: c.state[i], verdict: c.verdict[i], reason: c.reason[i], group: c.group[i],
    link: c.link[i], frames: c.frames[i], figures: c.figures[i].map((v) => (v === null ? NaN : v)),
  }));
  return { title: doc.title, check: doc.check, figureNames: doc.figures, clips };
}

function element(tag, parent, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (cls) e.className = cls;
  if (parent) parent.appendChild(e);
  return e;
}

function hashState() {
  const p = new URLSearchParams(location.hash.slice(1));
  const verdict = p.get('verdict');
  return {
    sortKey: p.get('sort'),
    sortDown: p.has('down'),
    verdicts: verdict ? new Set(verdict.split(',')) : null,
    query: p.get('q') || '',
  };
}

function writeHash(table) {
  const p = new URLSearchParams();
  if (table.sortKey) p.set('sort', table.sortKey);
  if (table.sortKey && table.sortDown) p.set('down', '');
  if (table.verdicts) p.set('verdict', [...table.verdicts].join(','));
  if (table.query) p.set('q', table.query);
  const text = p.toString().replace(/down=(&|$)/, 'down$1');
  history.replaceState(null, '', text ? `#${text}` : location.pathname + location.search);
}

function start() {
  const data = readData();
  document.title = data.title;
  document.getElementById('title').textContent = data.title;
  const counts = new Map(VERDICTS.map((v) => [v, 0]));
  for (const c of data.clips) counts.set(c.verdict, (counts.get(c.verdict) || 0) + 1);
  document.getElementById('subtitle').textContent =
    `${data.clips.length} clips` + (data.check ? ', measured as given (--check): nothing balanced' : '') +
    '; the worst first';

  const columns = tableColumns(data.figureNames);
  const table = new ClipTable(document.getElementById('table-wrap'), document.getElementById('table'), data.clips, columns);

  // Counts per verdict, each a filter of the table.
  const countsBox = document.getElementById('counts');
  const boxes = new Map();
  for (const v of VERDICTS) {
    if (!counts.get(v) && v !== 'feasible') continue;
    const label = element('label', countsBox, undefined, `count v-${v}`);
    const input = element('input', label);
    input.type = 'checkbox';
    input.checked = true;
    input.dataset.verdict = v;
    element('span', label, `${counts.get(v)} ${v}`);
    boxes.set(v, input);
    input.addEventListener('change', () => {
      const on = [...boxes].filter(([, b]) => b.checked).map(([k]) => k);
      table.set({ verdicts: on.length === boxes.size ? null : new Set(on) });
      writeHash(table);
    });
  }
  const filters = document.getElementById('filters');
  const search = element('input', filters);
  search.type = 'search';
  search.placeholder = 'filter by clip or reason';
  search.addEventListener('input', () => { table.set({ query: search.value }); writeHash(table); });
  const shown = element('span', filters, '', 'hint');
  const showCount = () => { shown.textContent = `${table.order.length} of ${data.clips.length} clips`; };

  // Histograms.
  const hist = document.getElementById('histograms');
  const series = (name) => {
    const k = data.figureNames.indexOf(name);
    return k < 0 ? [] : data.clips.map((c) => c.figures[k]).filter((v) => Number.isFinite(v));
  };
  const pairs = [
    ['support_margin_min_mm', 'smallest support margin', 'mm'],
    ['zmp_error_max_mm', 'largest ZMP error', 'mm'],
    ['penetration_max_mm', 'deepest penetration', 'mm'],
  ];
  const histograms = [];
  for (const [name, title, unit] of pairs) {
    const s = [{ label: 'before', values: series(`before_${name}`), cls: 'before' }];
    if (!data.check) s.push({ label: 'after', values: series(`after_${name}`), cls: 'after' });
    histograms.push(drawHistogram(hist, title, unit, s));
  }
  if (!data.check) {
    histograms.push(drawHistogram(hist, 'largest waist shift of the repair', 'mm',
                                  [{ label: 'repair', values: series('waist_shift_max_mm'), cls: 'after' }]));
  }

  // Failures, grouped by reason.
  const groups = new Map();
  for (const c of data.clips) {
    if (c.verdict !== 'failed') continue;
    if (!groups.has(c.group)) groups.set(c.group, []);
    groups.get(c.group).push(c);
  }
  const failures = document.getElementById('failures');
  if (groups.size) {
    element('h2', failures, 'Failures');
    for (const [group, clips] of [...groups].sort((a, b) => b[1].length - a[1].length)) {
      const d = element('details', failures);
      element('summary', d, `${clips.length} × ${clips.length === 1 ? clips[0].reason : group}`);
      const ul = element('ul', d);
      for (const c of clips.slice(0, 200)) element('li', ul, `${c.name}: ${c.reason}`);
      if (clips.length > 200) element('li', ul, `… and ${clips.length - 200} more`);
    }
  }

  const applyHash = () => {
    const state = hashState();
    search.value = state.query;
    for (const [v, b] of boxes) b.checked = !state.verdicts || state.verdicts.has(v);
    table.set(state);
    showCount();
  };
  table.onChange = () => { writeHash(table); showCount(); };
  const original = table.update.bind(table);
  table.update = () => { original(); showCount(); };
  window.addEventListener('hashchange', applyHash);
  applyHash();

  if (new URLSearchParams(location.search).has('check')) {
    setTimeout(() => selfCheck(data, table, histograms, groups, counts), 200);
  }
}

function selfCheck(data, table, histograms, groups, counts) {
  const lines = [];
  const word = (s) => encodeURIComponent(s);
  lines.push(`clips ${data.clips.length}`);
  for (const [v, n] of counts) lines.push(`count ${v} ${n}`);
  lines.push(`rows ${table.order.length}`);
  const drawn = table.drawnRows();
  lines.push(`rendered ${drawn.length}`);
  for (const k of table.order.slice(0, 10)) lines.push(`order ${word(data.clips[k].name)} ${data.clips[k].verdict}`);
  for (const tr of drawn.slice(0, 50)) {
    const a = tr.querySelector('a');
    if (a) lines.push(`link ${word(a.textContent)} ${a.getAttribute('href')}`);
  }
  lines.push(`columns ${table.columns.map((c) => c.key).join(' ')}`);
  for (const h of histograms) lines.push(`histogram ${word(h.title)} ${h.bars} ${h.totals.join(' ')}`);
  lines.push(`groups ${groups.size}`);
  for (const [g, clips] of groups) lines.push(`group ${clips.length} ${word(g)}`);
  const resources = performance.getEntriesByType('resource');
  lines.push(`resources ${resources.length}`);
  lines.push(`errors ${errors.length}`);
  for (const e of errors) lines.push(`error ${String(e).replace(/\s+/g, ' ')}`);
  lines.push('state ready');
  document.getElementById('vlm-check').textContent = lines.join('\n');
}

startPage(start, errors);
