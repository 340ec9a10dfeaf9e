// The columns of the dataset table, in the order shown: the clip, its verdict, the figures of
// the JSON summary's "metrics" (before and after balancing, and the repair), the reason.
const MOTION = [
  ['support_margin_min_mm', 'margin', 'mm', 'smallest support polygon margin of the ZMP (negative: outside)'],
  ['zmp_outside_share', 'outside', '%', 'share of the frames on the floor whose ZMP lies outside the support polygon'],
  ['zmp_error_max_mm', 'ZMP error', 'mm', 'largest horizontal ZMP error against the desired ZMP'],
  ['penetration_max_mm', 'penetration', 'mm', 'deepest any collision shape goes below the floor'],
  ['penetration_share', 'penetrating', '%', 'share of the frames with a shape more than 10 mm below the floor'],
  ['foot_slide_max_mm', 'foot slide', 'mm', 'farthest a foot slides while on the floor'],
  ['flight_share', 'flight', '%', 'share of the frames with no foot on the floor'],
];
const REPAIR = [
  ['waist_shift_max_mm', 'waist shift', 'mm', 'largest horizontal shift of the waist by the repair'],
  ['waist_shift_rms_mm', 'waist RMS', 'mm', 'RMS of the waist shift'],
  ['joint_change_max_deg', 'joint change', 'deg', 'largest change of a revolute joint by the repair'],
];

// {key, label, unit, title, figure (index into a clip's figures, or null), kind: text|number}
export function tableColumns(figureNames) {
  const at = (name) => figureNames.indexOf(name);
  const cols = [
    { key: 'name', label: 'clip', kind: 'text', title: 'the clip (a link opens its report)' },
    { key: 'verdict', label: 'verdict', kind: 'text', title: 'feasible, repaired, repairable, infeasible or failed' },
    { key: 'frames', label: 'frames', kind: 'number', unit: '', title: 'frames written (or measured)' },
  ];
  for (const [name, label, unit, title] of MOTION) {
    for (const when of ['before', 'after']) {
      const key = `${when}_${name}`;
      if (at(key) < 0) continue;
      cols.push({ key, label: `${label} ${when}`, unit, title: `${title}, ${when} balancing`, figure: at(key), kind: 'number' });
    }
  }
  for (const [name, label, unit, title] of REPAIR) {
    if (at(name) >= 0) cols.push({ key: name, label, unit, title, figure: at(name), kind: 'number' });
  }
  cols.push({ key: 'reason', label: 'reason', kind: 'text', title: 'what was wrong, or why the clip failed' });
  return cols;
}

// A figure as the table shows it: shares in per cent, lengths and angles with one decimal.
export function formatFigure(value, unit) {
  if (value === null || value === undefined || Number.isNaN(value)) return '–';
  if (unit === '%') return (100 * value).toFixed(1);
  return value.toFixed(1);
}
