// The report's one clock: the time shown by the 3D view, the slider and the charts' cursor.
// Times in seconds; frames index the report's per-frame data.
export class Timeline {
  constructor(times) {
    this.times = times;
    this.time = times.length ? times[0] : 0;
    this.frame = 0;
    this.playing = false;
    this.speed = 1;
    this.listeners = [];
  }

  get begin() { return this.times.length ? this.times[0] : 0; }
  get end() { return this.times.length ? this.times[this.times.length - 1] : 0; }

  // The frame whose time is nearest to t.
  frameAt(t) {
    const ts = this.times;
    if (!ts.length) return 0;
    let lo = 0, hi = ts.length - 1;
    if (t <= ts[lo]) return lo;
    if (t >= ts[hi]) return hi;
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1;
      if (ts[mid] <= t) lo = mid; else hi = mid;
    }
    return t - ts[lo] <= ts[hi] - t ? lo : hi;
  }

  // Listeners get (timeline, source); `source` tells who moved the time, so that a chart
  // moved by its own cursor is not moved back.
  on(fn) { this.listeners.push(fn); }

  seek(t, source = 'api') {
    const clamped = Math.min(Math.max(t, this.begin), this.end);
    this.time = clamped;
    this.frame = this.frameAt(clamped);
    for (const fn of this.listeners) fn(this, source);
  }

  seekFrame(f, source = 'api') {
    const i = Math.min(Math.max(f, 0), this.times.length - 1);
    this.seek(this.times[i], source);
  }

  setPlaying(on) {
    if (on && this.time >= this.end) this.time = this.begin;
    this.playing = on;
    for (const fn of this.listeners) fn(this, 'play');
  }

  // Advances a playing clock by dt seconds of wall time, looping at the end.
  tick(dt) {
    if (!this.playing) return;
    const span = this.end - this.begin;
    let t = this.time + dt * this.speed;
    if (t > this.end) t = span > 0 ? this.begin + ((t - this.begin) % span) : this.begin;
    this.seek(t, 'play');
  }
}

// The time of a URL fragment such as "#t=3.2" [s], or null.
export function timeFromHash(hash) {
  const m = /(?:^#|&)t=([-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)/.exec(hash || '');
  if (!m) return null;
  const t = parseFloat(m[1]);
  return Number.isFinite(t) ? t : null;
}
