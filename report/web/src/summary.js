// The summary table: robot, motion, settings, ZMP errors before and after, support margin,
// waist shift, the physics verdict, warnings and what was left out of the model.
// Figures in metres in the data are shown in millimetres; each figure cell carries its data key.

function el(tag, attrs = {}, text) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

const mm = (m) => (1000 * m).toFixed(2);

function section(tbody, title, cols = 6) {
  const tr = el('tr', { class: 'section' });
  tr.appendChild(el('th', { colspan: String(cols) }, title));
  tbody.appendChild(tr);
}

function row(tbody, label, value, key) {
  const tr = el('tr');
  tr.appendChild(el('th', {}, label));
  const td = el('td', { colspan: '5' });
  if (key) td.setAttribute('data-key', key);
  if (value instanceof Node) td.appendChild(value); else td.textContent = value;
  tr.appendChild(td);
  tbody.appendChild(tr);
  return td;
}

// The physics checks: one row per engine and motion, as the run's summary gives them (its
// "physics" array). Known fields are worded; anything else an entry holds is shown as it is,
// so that a check with more to say (another engine, controller variants) still reads.
const KNOWN = new Set(['engine', 'motion', 'valid', 'error', 'inverse_dynamics', 'simulation']);

function scalarText(v) {
  if (v === null || v === undefined) return '–';
  if (typeof v === 'number') return Number.isInteger(v) ? String(v) : String(Number(v.toPrecision(4)));
  if (typeof v === 'boolean') return v ? 'yes' : 'no';
  if (typeof v === 'string') return v;
  if (Array.isArray(v)) return v.length + (v.length === 1 ? ' entry' : ' entries');
  return Object.entries(v).map(([k, x]) => `${k.replace(/_/g, ' ')} ${scalarText(x)}`).join(', ');
}

// [verdict text, passed or null] of an entry's inverse dynamics and simulation.
function inverseDynamicsVerdict(d) {
  if (!d || typeof d !== 'object') return ['–', null];
  const parts = [];
  if (typeof d.min_margin === 'number') parts.push(`margin ${mm(d.min_margin)} mm`);
  if (d.frames_outside > 0) parts.push(`${d.frames_outside} frames outside`);
  if (d.flight) parts.push('flight');
  if (typeof d.max_friction_ratio === 'number') parts.push(`friction ${d.max_friction_ratio.toFixed(2)}`);
  const passed = typeof d.feasible === 'boolean' ? d.feasible : null;
  const word = passed === null ? '' : (passed ? 'feasible' : 'infeasible');
  return [[word, parts.join(', ')].filter(Boolean).join(': '), passed];
}

function simulationVerdict(sim) {
  if (!sim || typeof sim !== 'object') return ['not simulated', null];
  const passed = typeof sim.upright === 'boolean' ? sim.upright : null;
  const parts = [];
  if (passed === false && typeof sim.fall_time === 'number') parts.push(`falls at ${sim.fall_time.toFixed(2)} s`);
  else if (passed) parts.push('upright');
  if (typeof sim.max_tilt === 'number') parts.push(`tilt ${(sim.max_tilt * 180 / Math.PI).toFixed(1)}°`);
  if (typeof sim.max_root_drift === 'number') parts.push(`drift ${mm(sim.max_root_drift)} mm`);
  for (const [k, v] of Object.entries(sim)) {
    if (!['upright', 'fall_time', 'max_tilt', 'max_foot_lift', 'max_root_drift'].includes(k)) {
      parts.push(`${k.replace(/_/g, ' ')} ${scalarText(v)}`);
    }
  }
  return [parts.join(', '), passed];
}

function verdictCell(tr, [text, passed], key) {
  const td = el('td', { 'data-key': key }, text);
  if (passed !== null) td.className = passed ? 'verdict-ok' : 'verdict-bad';
  tr.appendChild(td);
}

function physicsTable(tbody, checks) {
  section(tbody, 'Physics check');
  const head = el('tr', { class: 'physics-head' });
  for (const h of ['engine', 'motion', 'inverse dynamics', 'simulation']) head.appendChild(el('th', {}, h));
  head.lastChild.setAttribute('colspan', '3');
  tbody.appendChild(head);
  checks.forEach((c, i) => {
    if (!c || typeof c !== 'object') return;
    const tr = el('tr', { class: 'physics', 'data-key': 'physics.' + i });
    tr.appendChild(el('td', { 'data-key': `physics.${i}.engine` }, c.engine ? String(c.engine) : 'physics'));
    tr.appendChild(el('td', { 'data-key': `physics.${i}.motion` }, c.motion ? String(c.motion) : '–'));
    if (c.valid === false) {
      const td = el('td', { colspan: '4', class: 'verdict-bad', 'data-key': `physics.${i}.error` },
        'not checked: ' + (c.error ? String(c.error) : 'no reason given'));
      tr.appendChild(td);
    } else {
      verdictCell(tr, inverseDynamicsVerdict(c.inverse_dynamics), `physics.${i}.inverse_dynamics`);
      verdictCell(tr, simulationVerdict(c.simulation), `physics.${i}.simulation`);
      tr.lastChild.setAttribute('colspan', '3');
    }
    tbody.appendChild(tr);
    const extra = Object.entries(c).filter(([k]) => !KNOWN.has(k));
    if (extra.length) {
      const more = el('tr', { class: 'physics-more' });
      more.appendChild(el('td'));
      more.appendChild(el('td', { colspan: '5' }, extra.map(([k, v]) => `${k.replace(/_/g, ' ')}: ${scalarText(v)}`).join('; ')));
      tbody.appendChild(more);
    }
  });
}

// `view`, once the 3D view is built, adds what the page itself could not draw.
export function renderSummary(container, data, view = null) {
  const s = data.summary;
  const table = el('table', { class: 'summary' });
  const tbody = el('tbody');
  table.appendChild(tbody);

  section(tbody, 'Job');
  row(tbody, 'Robot', `${s.robot} (${s.numJoints} joints, ${s.mass.toFixed(1)} kg)`, 'robot');
  row(tbody, 'Motion', s.motion, 'motion');
  const t = data.frames.t;
  if (t.length) {
    row(tbody, 'Frames', `${t.length} frames, ${t[0].toFixed(2)} s to ${t[t.length - 1].toFixed(2)} s`);
  }
  for (const [k, v] of s.settings) row(tbody, k, v, 'setting:' + k);

  section(tbody, 'Horizontal ZMP error against the desired ZMP [mm]');
  const head = el('tr');
  head.appendChild(el('th'));
  for (const h of ['max x', 'max y', 'RMS x', 'RMS y', 'max xy']) head.appendChild(el('th', { class: 'num' }, h));
  tbody.appendChild(head);
  const fields = ['maxX', 'maxY', 'rmsX', 'rmsY', 'maxXY'];
  for (const [label, key] of [['unbalanced', 'before'], ['balanced (' + s.iterations + ' iterations)', 'after']]) {
    const tr = el('tr');
    tr.appendChild(el('th', {}, label));
    for (const f of fields) tr.appendChild(el('td', { class: 'num', 'data-key': key + '.' + f }, mm(s[key][f])));
    tbody.appendChild(tr);
  }
  const ratio = el('tr');
  ratio.appendChild(el('th', {}, 'before / after'));
  for (const f of fields) {
    const b = s.before[f], a = s.after[f];
    const text = (f === 'rmsX' || f === 'rmsY') ? '' : (a > 0 ? (b / a).toFixed(1) + '×' : (b > 0 ? '∞' : '–'));
    ratio.appendChild(el('td', { class: 'num' }, text));
  }
  tbody.appendChild(ratio);

  section(tbody, 'Balance');
  if (s.margin.known) {
    const td = row(tbody, 'Support margin', '', 'margin');
    td.appendChild(el('span', { 'data-key': 'margin.min' }, mm(s.margin.min)));
    td.appendChild(document.createTextNode(' mm at its smallest, t = '));
    td.appendChild(el('span', { 'data-key': 'margin.time' }, s.margin.time.toFixed(2)));
    td.appendChild(document.createTextNode(' s' + (s.margin.min < 0 ? ' (outside the support polygon)' : '')));
  } else {
    row(tbody, 'Support margin', 'unknown (a foot on the floor has no sole size)', 'margin');
  }
  const shift = row(tbody, 'Waist shift', '');
  shift.appendChild(el('span', { 'data-key': 'waistShift' }, mm(s.waistShift)));
  shift.appendChild(document.createTextNode(' mm at most (horizontal, balanced against unbalanced)'));
  if (Array.isArray(s.physics) && s.physics.length) physicsTable(tbody, s.physics);

  const notes = [...s.warnings];
  for (const m of data.robot.leftOut) notes.push(`mesh left out: ${m.path} (${m.reason})`);
  if (view && view.robotProblem) notes.push(`the robot cannot be drawn: ${view.robotProblem}`);
  for (const m of view ? view.meshFailures : []) notes.push(`mesh left out: ${m.path} (${m.reason}; drawn as nothing)`);
  for (const m of data.robot.decimated) notes.push(`mesh decimated: ${m.path} (${m.from} to ${m.to} triangles)`);
  if (data.robot.fallback) notes.push(`links ${data.robot.fallback}`);
  if (notes.length) {
    section(tbody, 'Warnings');
    const ul = el('ul', { class: 'warnings', 'data-key': 'warnings' });
    for (const w of notes) ul.appendChild(el('li', {}, w));
    row(tbody, '', ul);
  }
  container.replaceChildren(table);
}
