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
  if (s.physics) {
    const v = el('span', { class: s.physics.passed ? 'verdict-ok' : 'verdict-bad', 'data-key': 'physics' },
      s.physics.passed ? 'passed' : 'failed');
    const td = row(tbody, 'Physics check', v);
    if (s.physics.text) td.appendChild(document.createTextNode(' — ' + s.physics.text));
  }

  const notes = [...s.warnings];
  for (const m of data.robot.leftOut) notes.push(`mesh left out: ${m.path} (${m.reason})`);
  if (view && view.robotProblem) notes.push(`the robot cannot be drawn: ${view.robotProblem}`);
  for (const m of view ? view.meshFailures : []) notes.push(`mesh left out: ${m.path} (${m.reason}; drawn as nothing)`);
  for (const m of data.robot.decimated) notes.push(`mesh decimated: ${m.path} (${m.from} to ${m.to} triangles)`);
  if (notes.length) {
    section(tbody, 'Warnings');
    const ul = el('ul', { class: 'warnings', 'data-key': 'warnings' });
    for (const w of notes) ul.appendChild(el('li', {}, w));
    row(tbody, '', ul);
  }
  container.replaceChildren(table);
}
