// The table of every clip: sorted by a column (a header click; again for the other way),
// filtered by verdict and by text in the clip's name or reason, and drawn a screenful at a time
// (rows of one height, the rest stood for by two spacer rows), so that 20,000 clips scroll as
// smoothly as twenty.
import { formatFigure } from './columns.js';

const ROW = 22;      // [px] a row's height, as the style sheet fixes it
const OVERSCAN = 20; // rows drawn beyond the visible ones

export class ClipTable {
  constructor(wrap, table, clips, columns) {
    this.wrap = wrap;
    this.clips = clips;
    this.columns = columns;
    this.thead = table.tHead;
    this.tbody = table.tBodies[0];
    this.sortKey = null;   // null: the batch's order, worst first
    this.sortDown = false;
    this.verdicts = null;  // null: every verdict
    this.query = '';
    this.order = [];
    this.drawnFrom = -1;
    this.drawnTo = -1;
    this.onChange = () => {};
    this.buildHead();
    wrap.addEventListener('scroll', () => this.draw());
    window.addEventListener('resize', () => this.draw(true));
  }

  value(i, col) {
    const c = this.clips[i];
    if (col.figure !== undefined) return c.figures[col.figure];
    return c[col.key];
  }

  buildHead() {
    const tr = document.createElement('tr');
    for (const col of this.columns) {
      const th = document.createElement('th');
      th.textContent = col.label + (col.unit ? ` [${col.unit}]` : '');
      th.title = `${col.title} — click to sort`;
      th.dataset.key = col.key;
      if (col.kind === 'number') th.className = 'num';
      th.addEventListener('click', () => {
        if (this.sortKey === col.key) this.sortDown = !this.sortDown;
        else { this.sortKey = col.key; this.sortDown = col.kind === 'number'; }
        this.update();
        this.onChange();
      });
      tr.appendChild(th);
    }
    this.thead.appendChild(tr);
  }

  set(state) {
    Object.assign(this, state);
    this.update();
  }

  update() {
    const q = this.query.toLowerCase();
    const keep = [];
    for (let i = 0; i < this.clips.length; ++i) {
      const c = this.clips[i];
      if (this.verdicts && !this.verdicts.has(c.verdict)) continue;
      if (q && !c.name.toLowerCase().includes(q) && !c.reason.toLowerCase().includes(q)) continue;
      keep.push(i);
    }
    const col = this.columns.find((c) => c.key === this.sortKey);
    if (col) {
      const sign = this.sortDown ? -1 : 1;
      const known = (v) => v !== null && v !== undefined && !(typeof v === 'number' && Number.isNaN(v));
      keep.sort((a, b) => {
        const va = this.value(a, col), vb = this.value(b, col);
        if (!known(va) || !known(vb)) return known(va) ? -1 : known(vb) ? 1 : a - b; // unknown last
        if (va < vb) return -sign;
        if (va > vb) return sign;
        return a - b;
      });
    }
    this.order = keep;
    for (const th of this.thead.querySelectorAll('th')) {
      th.classList.toggle('sorted', th.dataset.key === this.sortKey);
      th.classList.toggle('down', th.dataset.key === this.sortKey && this.sortDown);
    }
    this.draw(true);
  }

  row(i) {
    const c = this.clips[i];
    const tr = document.createElement('tr');
    tr.className = `v-${c.verdict}`;
    for (const col of this.columns) {
      const td = document.createElement('td');
      if (col.key === 'name') {
        if (c.link) {
          const a = document.createElement('a');
          a.href = encodeURIComponent(c.link);
          a.textContent = c.name;
          td.appendChild(a);
        } else {
          td.textContent = c.name;
        }
        td.title = c.clip;
      } else if (col.kind === 'number') {
        td.className = 'num';
        td.textContent = col.key === 'frames' ? String(c.frames) : formatFigure(this.value(i, col), col.unit);
      } else {
        td.textContent = c[col.key];
        if (col.key === 'reason') td.title = c.reason;
        if (col.key === 'verdict') td.className = 'verdict';
      }
      tr.appendChild(td);
    }
    return tr;
  }

  spacer(height) {
    const tr = document.createElement('tr');
    tr.className = 'spacer';
    const td = document.createElement('td');
    td.colSpan = this.columns.length;
    td.style.height = `${height}px`;
    tr.appendChild(td);
    return tr;
  }

  draw(force = false) {
    const visible = Math.ceil((this.wrap.clientHeight || 600) / ROW);
    const first = Math.max(0, Math.floor(this.wrap.scrollTop / ROW) - OVERSCAN);
    const last = Math.min(this.order.length, first + visible + 2 * OVERSCAN);
    if (!force && first === this.drawnFrom && last === this.drawnTo) return;
    this.drawnFrom = first;
    this.drawnTo = last;
    const rows = document.createDocumentFragment();
    rows.appendChild(this.spacer(first * ROW));
    for (let k = first; k < last; ++k) rows.appendChild(this.row(this.order[k]));
    rows.appendChild(this.spacer((this.order.length - last) * ROW));
    this.tbody.replaceChildren(rows);
  }

  // The clips' rows now in the document (not the spacers).
  drawnRows() {
    return [...this.tbody.rows].filter((r) => r.className !== 'spacer');
  }
}
