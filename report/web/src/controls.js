// Play/pause, speed, the time slider and the ghost switch under the 3D view.
export function createControls(container, timeline, view) {
  const play = document.createElement('button');
  const slider = document.createElement('input');
  slider.type = 'range';
  slider.min = '0';
  slider.max = String(Math.max(0, timeline.times.length - 1));
  slider.step = '1';
  slider.setAttribute('aria-label', 'time');
  const time = document.createElement('span');
  time.className = 'time';
  const speed = document.createElement('select');
  speed.setAttribute('aria-label', 'speed');
  for (const s of [0.1, 0.25, 0.5, 1, 2]) {
    const o = document.createElement('option');
    o.value = String(s);
    o.textContent = s + '×';
    if (s === 1) o.selected = true;
    speed.appendChild(o);
  }
  const ghostLabel = document.createElement('label');
  const ghost = document.createElement('input');
  ghost.type = 'checkbox';
  ghost.checked = view.ghostVisible;
  ghost.disabled = !view.hasGhost;
  ghostLabel.append(ghost, ' unbalanced ghost');

  const followLabel = document.createElement('label');
  const followBox = document.createElement('input');
  followBox.type = 'checkbox';
  followBox.checked = view.following;
  followLabel.append(followBox, ' follow');
  followLabel.title = 'the camera moves with the robot';

  container.append(play, slider, time, speed, ghostLabel, followLabel);

  const update = () => {
    play.textContent = timeline.playing ? 'Pause' : 'Play';
    slider.value = String(timeline.frame);
    time.textContent = 't = ' + timeline.time.toFixed(2) + ' s';
  };
  play.addEventListener('click', () => timeline.setPlaying(!timeline.playing));
  slider.addEventListener('input', () => {
    timeline.setPlaying(false);
    timeline.seekFrame(parseInt(slider.value, 10), 'slider');
  });
  speed.addEventListener('change', () => { timeline.speed = parseFloat(speed.value); });
  ghost.addEventListener('change', () => view.setGhostVisible(ghost.checked));
  followBox.addEventListener('change', () => view.setFollowing(followBox.checked));
  document.addEventListener('keydown', (e) => {
    if (e.key === ' ' && e.target === document.body) { e.preventDefault(); timeline.setPlaying(!timeline.playing); }
  });
  timeline.on(update);
  update();
}
