// The balance report's script: reads the embedded data and builds the summary, the 3D view,
// the charts and the controls around one timeline. "#t=3.2" in the URL opens at that time.
import { readReportData } from './data.js';
import { Timeline, timeFromHash } from './timeline.js';
import { createView3d } from './view3d.js';
import { createCharts } from './charts.js';
import { createControls } from './controls.js';
import { renderSummary } from './summary.js';
import { runSelfCheck } from './check.js';
import { collectPageErrors, startPage } from './start.js';

const errors = collectPageErrors();

function start() {
  const data = readReportData(document.getElementById('vlm-report-data'));
  document.title = data.title;
  document.getElementById('title').textContent = data.title;
  const t = data.frames.t;
  document.getElementById('subtitle').textContent =
    `${data.summary.robot} · ${data.summary.motion} · ${t.length} frames` +
    (t.length ? `, ${t[0].toFixed(2)} s to ${t[t.length - 1].toFixed(2)} s` : '');
  renderSummary(document.getElementById('summary'), data);

  const timeline = new Timeline(t);
  const view = createView3d(document.getElementById('view'), data, timeline);
  if (view.meshFailures.length || view.robotProblem) renderSummary(document.getElementById('summary'), data, view);
  const charts = createCharts(document.getElementById('charts'), data, timeline);
  createControls(document.getElementById('controls'), timeline, view);

  const seekHash = () => {
    const at = timeFromHash(location.hash);
    timeline.seek(at === null ? timeline.begin : at, 'url');
  };
  window.addEventListener('hashchange', seekHash);
  seekHash();

  // The check waits a second, so that whatever runs after the start (resizes, the first
  // frames drawn) has run and its effect on the time and the pose is seen too.
  if (new URLSearchParams(location.search).has('check')) {
    setTimeout(() => runSelfCheck(document.getElementById('vlm-check'), { data, view, charts, timeline, errors }), 1000);
  }
}

startPage(start, errors);
