// The charts: desired, unbalanced and balanced ZMP per axis with the support polygon's bounds
// as a band, and the horizontal error before and after balancing; the boundary smoother
// windows shaded. Drag to zoom (all charts together), double-click to zoom out, hover for
// values. The cursor follows the report's time; hovering a paused report or clicking moves it.
import uPlot from 'uplot';
import { componentMm, horizontalDistanceMm } from './data.js';
import { COLOURS } from './view3d.js';

const SYNC_KEY = 'vlm-report';

function windowsPlugin(windows) {
  return {
    hooks: {
      drawClear: [(u) => {
        const ctx = u.ctx;
        const { top, height } = u.bbox;
        ctx.save();
        ctx.fillStyle = 'rgba(120, 130, 150, 0.13)';
        for (const w of windows) {
          const x0 = u.valToPos(w.begin, 'x', true), x1 = u.valToPos(w.end, 'x', true);
          const left = Math.max(Math.min(x0, x1), u.bbox.left);
          const right = Math.min(Math.max(x0, x1), u.bbox.left + u.bbox.width);
          if (right > left) ctx.fillRect(left, top, right - left, height);
        }
        ctx.restore();
      }],
    },
  };
}

function boundsSeries(bounds, n, k) {
  const out = new Array(n);
  for (let i = 0; i < n; ++i) {
    const v = bounds[4 * i + k];
    out[i] = v == null ? null : 1000 * v; // [mm]
  }
  return out;
}

export function createCharts(container, data, timeline) {
  const f = data.frames;
  const n = data.numFrames;
  const t = f.t;
  const charts = [];
  let fromTimeline = false;
  let zooming = false;

  const hint = document.createElement('p');
  hint.className = 'hint';
  hint.textContent = 'Drag across a chart to zoom, double-click to zoom out; the shaded spans are the boundary smoother windows.';

  function makeChart(title, yLabel, series, columns, bands) {
    const h = document.createElement('h2');
    h.textContent = title;
    const div = document.createElement('div');
    container.append(h, div);
    const opts = {
      width: Math.max(320, container.clientWidth || 900),
      height: 210,
      series: [{ label: 't [s]', value: (u, v) => (v == null ? '–' : v.toFixed(2)) }, ...series],
      axes: [{ label: 't [s]' }, { label: yLabel, size: 64 }],
      scales: { x: { time: false } },
      bands: bands || [],
      cursor: {
        y: false,
        sync: { key: SYNC_KEY, setSeries: false },
        drag: { x: true, y: false },
      },
      legend: { live: true },
      plugins: [windowsPlugin(f.windows)],
      hooks: {
        // Only a pointer over this chart moves the time; uPlot also sets the cursor itself
        // (after a resize, or from a synced chart), which must not.
        setCursor: [(u) => {
          if (fromTimeline || !u.pointerInside || u.cursor.left == null || u.cursor.left < 0) return;
          if (!timeline.playing) timeline.seek(u.posToVal(u.cursor.left, 'x'), 'chart');
        }],
        // A cursor set before the chart's first draw has no scale to stand on: set it again.
        ready: [(u) => showTimeOn(u)],
        setScale: [(u, key) => {
          if (key !== 'x' || zooming) return;
          zooming = true;
          const { min, max } = u.scales.x;
          for (const c of charts) if (c !== u) c.setScale('x', { min, max });
          zooming = false;
        }],
      },
    };
    const chart = new uPlot(opts, [t, ...columns], div);
    chart.title = title;
    chart.pointerInside = false;
    chart.over.addEventListener('pointerenter', () => { chart.pointerInside = true; });
    chart.over.addEventListener('pointerleave', () => { chart.pointerInside = false; });
    chart.over.addEventListener('click', () => {
      if (chart.cursor.left == null || chart.cursor.left < 0) return;
      timeline.setPlaying(false);
      timeline.seek(chart.posToVal(chart.cursor.left, 'x'), 'chart');
    });
    charts.push(chart);
    return chart;
  }

  const hasGhost = !!data.motions.unbalanced;
  // Every length in millimetres, as in the summary.
  const mmv = (v) => (v == null ? '–' : v.toFixed(1));
  const band = { label: 'support polygon', stroke: 'rgba(122, 92, 196, 0.55)', width: 1, value: (u, v) => mmv(v) };
  for (const [axis, name] of [[0, 'x'], [1, 'y']]) {
    makeChart(`ZMP ${name} (world) [mm]`, `${name} [mm]`, [
      { label: 'desired', stroke: COLOURS.desired, width: 2, value: (u, v) => mmv(v) },
      { label: 'unbalanced', stroke: COLOURS.unbalanced, width: 1.5, value: (u, v) => mmv(v), show: hasGhost },
      { label: 'balanced', stroke: COLOURS.balanced, width: 1.5, value: (u, v) => mmv(v) },
      { ...band, label: `support max ${name}` },
      { ...band, label: `support min ${name}` },
    ], [
      componentMm(f.desired, axis, n), componentMm(f.unbalanced, axis, n), componentMm(f.balanced, axis, n),
      boundsSeries(f.supportBounds, n, 2 * axis + 1), boundsSeries(f.supportBounds, n, 2 * axis),
    ], [{ series: [4, 5], fill: 'rgba(122, 92, 196, 0.10)' }]);
  }
  makeChart('Horizontal ZMP error against the desired ZMP [mm]', 'error [mm]', [
    { label: 'unbalanced', stroke: COLOURS.unbalanced, width: 1.5, value: (u, v) => mmv(v) },
    { label: 'balanced', stroke: COLOURS.balanced, width: 1.5, value: (u, v) => mmv(v) },
  ], [horizontalDistanceMm(f.desired, f.unbalanced, n), horizontalDistanceMm(f.desired, f.balanced, n)]);
  container.appendChild(hint);

  // The cursor of every chart at the report's time (not while the pointer is over a chart:
  // there the pointer leads).
  function showTimeOn(c) {
    fromTimeline = true;
    c.setCursor({ left: c.valToPos(timeline.time, 'x'), top: 0 }, false);
    fromTimeline = false;
  }
  function showTime() {
    for (const c of charts) showTimeOn(c);
  }
  timeline.on((tl, source) => {
    if (source !== 'chart') showTime();
  });

  new ResizeObserver(() => {
    const w = Math.max(320, container.clientWidth);
    let resized = false;
    for (const c of charts) {
      if (Math.abs(c.width - w) > 1) {
        c.setSize({ width: w, height: 210 });
        resized = true;
      }
    }
    if (resized) showTime();
  }).observe(container);

  return charts;
}
