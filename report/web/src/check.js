// The self-check, run only when the page is opened with "?check": what a test in a headless
// browser reads back from the page, as lines "key value..." in the hidden #vlm-check element.
import * as THREE from 'three';

// Pixels that change when the robots are hidden are the robot's; their mean colour tells
// which colour was drawn.
function robotPixels(view) {
  const a = view.readPixels(false);
  const b = view.readPixels(true);
  let count = 0, r = 0, g = 0, bl = 0;
  for (let i = 0; i < a.px.length; i += 4) {
    const d = Math.abs(a.px[i] - b.px[i]) + Math.abs(a.px[i + 1] - b.px[i + 1]) + Math.abs(a.px[i + 2] - b.px[i + 2]);
    if (d > 30) { ++count; r += a.px[i]; g += a.px[i + 1]; bl += a.px[i + 2]; }
  }
  const mean = count ? [r / count, g / count, bl / count].map((v) => v.toFixed(0)) : [0, 0, 0];
  return { count, total: a.w * a.h, mean };
}

export function runSelfCheck(out, { data, view, charts, timeline, errors }) {
  const lines = [];
  view.renderNow();
  const px = robotPixels(view);
  lines.push(`time ${timeline.time.toFixed(4)}`);
  lines.push(`frame ${timeline.frame}`);
  lines.push(`canvas ${px.total}`);
  lines.push(`robotPixels ${px.count}`);
  lines.push(`robotColour ${px.mean.join(' ')}`);
  lines.push(`ghost ${view.ghostVisible ? 1 : 0}`);
  for (const c of charts) {
    const series = c.series.slice(1).map((s) => s.label.replace(/\s+/g, '_'));
    lines.push(`chart ${c.data[0].length} ${series.join(' ')}`);
    const idx = c.cursor.idx;
    lines.push(`chartCursor ${idx == null ? 'none' : c.data[0][idx].toFixed(4)} ${c.cursor.left}`);
  }
  // Link origins in model world coordinates (z up) and in the scene (three.js, y up) [m]; link
  // names percent-encoded (any name is one word of the line).
  const v = new THREE.Vector3();
  for (const [name, link] of view.robot.linksByName) {
    const word = encodeURIComponent(name);
    link.getWorldPosition(v);
    lines.push(`sceneLink ${word} ${v.x.toFixed(5)} ${v.y.toFixed(5)} ${v.z.toFixed(5)}`);
    view.world.worldToLocal(v);
    lines.push(`link ${word} ${v.x.toFixed(5)} ${v.y.toFixed(5)} ${v.z.toFixed(5)}`);
  }
  if (view.ghost) {
    for (const [name, link] of view.ghost.linksByName) {
      link.getWorldPosition(v);
      view.world.worldToLocal(v);
      lines.push(`ghostLink ${encodeURIComponent(name)} ${v.x.toFixed(5)} ${v.y.toFixed(5)} ${v.z.toFixed(5)}`);
    }
  }
  // The layout [px]: where the player's controls and the summary beside them end (a blank gap
  // under the player is the summary ending far below the controls).
  const controls = document.getElementById('controls')?.getBoundingClientRect();
  const summary = document.getElementById('summary')?.getBoundingClientRect();
  if (controls && summary) lines.push(`layout ${controls.bottom.toFixed(0)} ${summary.bottom.toFixed(0)}`);
  const resources = performance.getEntriesByType('resource');
  lines.push(`resources ${resources.length}`);
  for (const r of resources) lines.push(`resource ${r.name}`);
  lines.push(`errors ${errors.length}`);
  for (const e of errors) lines.push(`error ${String(e).replace(/\s+/g, ' ')}`);
  lines.push(`meshes ${data.robot.meshes.length}`);
  lines.push(`meshFailures ${view.meshFailures.length}`);
  for (const m of view.meshFailures) lines.push(`meshFailure ${encodeURIComponent(m.path)} ${m.reason.replace(/\s+/g, ' ')}`);
  if (view.robotProblem) lines.push(`robotProblem ${view.robotProblem.replace(/\s+/g, ' ')}`);
  lines.push('state ready');
  out.textContent = lines.join('\n');
}
