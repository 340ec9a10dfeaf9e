// The 3D view: the robot playing the balanced motion, the unbalanced motion as a switchable
// translucent ghost, the floor, the support polygon, the desired, balanced and unbalanced
// ZMP and the CM's ground projection, with an orbit camera. Redraws only when something
// changed, and every frame while playing.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { makeWorldGroup, modelToScene } from './frames.js';
import { MeshLibrary, buildRobot, poseRobot } from './robot.js';

export const COLOURS = {
  desired: '#1f9d55',
  unbalanced: '#e8871e',
  balanced: '#d62f2f',
  cm: '#2f6fd6',
  support: '#7a5cc4',
};

const MAX_POLYGON_POINTS = 64;
const FLOOR_Z = 0.0; // [m] model world

// A floor mark: a filled disc with a dark rim, drawn over the robot and the floor (a foot on it
// does not hide it), of a size readable from the camera's distance.
function disc(radius, colour, z, order) {
  const mark = new THREE.Group();
  const rim = new THREE.Mesh(new THREE.CircleGeometry(radius * 1.3, 32),
    new THREE.MeshBasicMaterial({ color: 0x1d2430, depthTest: false, depthWrite: false, transparent: true, opacity: 0.85 }));
  const fill = new THREE.Mesh(new THREE.CircleGeometry(radius, 32),
    new THREE.MeshBasicMaterial({ color: colour, depthTest: false, depthWrite: false, transparent: true }));
  fill.position.z = 0.0002;
  rim.renderOrder = order;
  fill.renderOrder = order + 1;
  mark.add(rim, fill);
  mark.position.z = z;
  return mark;
}

function floorGrid(cx, cy, half) {
  const pts = [];
  const step = 0.1;
  const n = Math.ceil(half / step);
  for (let i = -n; i <= n; ++i) {
    const v = i * step;
    pts.push(cx + v, cy - n * step, FLOOR_Z, cx + v, cy + n * step, FLOOR_Z);
    pts.push(cx - n * step, cy + v, FLOOR_Z, cx + n * step, cy + v, FLOOR_Z);
  }
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.Float32BufferAttribute(pts, 3));
  return new THREE.LineSegments(g, new THREE.LineBasicMaterial({ color: 0xc3cad4 }));
}

function pathLine(seq, n, colour, z) {
  const pts = new Float32Array(3 * n);
  for (let i = 0; i < n; ++i) {
    pts[3 * i] = seq[3 * i];
    pts[3 * i + 1] = seq[3 * i + 1];
    pts[3 * i + 2] = z;
  }
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(pts, 3));
  return new THREE.Line(g, new THREE.LineBasicMaterial({ color: colour, transparent: true, opacity: 0.45 }));
}

// The support polygon: an outline and a fan fill over preallocated buffers.
class SupportPolygon {
  constructor(parent) {
    this.positions = new Float32Array(3 * MAX_POLYGON_POINTS);
    const line = new THREE.BufferGeometry();
    line.setAttribute('position', new THREE.BufferAttribute(this.positions, 3));
    this.outline = new THREE.LineLoop(line, new THREE.LineBasicMaterial({ color: COLOURS.support, linewidth: 2 }));
    const fill = new THREE.BufferGeometry();
    fill.setAttribute('position', line.getAttribute('position'));
    const index = [];
    for (let i = 1; i + 1 < MAX_POLYGON_POINTS; ++i) index.push(0, i, i + 1);
    fill.setIndex(index);
    this.fill = new THREE.Mesh(fill, new THREE.MeshBasicMaterial({
      color: COLOURS.support, transparent: true, opacity: 0.3, depthWrite: false, side: THREE.DoubleSide }));
    this.outline.renderOrder = 1;
    this.fill.renderOrder = 1;
    this.outline.frustumCulled = false;
    this.fill.frustumCulled = false;
    parent.add(this.fill, this.outline);
    this.current = -2;
  }

  show(polygons, index) {
    if (index === this.current) return;
    this.current = index;
    const poly = index >= 0 ? polygons[index] : null;
    const count = poly ? Math.min(poly.length / 2, MAX_POLYGON_POINTS) : 0;
    for (let i = 0; i < count; ++i) {
      this.positions[3 * i] = poly[2 * i];
      this.positions[3 * i + 1] = poly[2 * i + 1];
      this.positions[3 * i + 2] = FLOOR_Z + 0.001;
    }
    this.outline.geometry.getAttribute('position').needsUpdate = true;
    this.outline.geometry.setDrawRange(0, count);
    this.fill.geometry.setDrawRange(0, Math.max(0, 3 * (count - 2)));
    this.outline.visible = this.fill.visible = count >= 2;
  }
}

function legend(container, hasGhost) {
  const div = document.createElement('div');
  div.className = 'legend3d';
  const items = [['desired ZMP', COLOURS.desired], ['balanced ZMP', COLOURS.balanced],
    ['CM projection', COLOURS.cm], ['support polygon', COLOURS.support]];
  if (hasGhost) items.splice(2, 0, ['unbalanced ZMP (ghost)', COLOURS.unbalanced]);
  for (const [label, colour] of items) {
    const line = document.createElement('div');
    const sw = document.createElement('span');
    sw.className = 'swatch';
    sw.style.background = colour;
    line.append(sw, label);
    div.appendChild(line);
  }
  container.appendChild(div);
}

export function createView3d(container, data, timeline) {
  const n = data.numFrames;
  const J = data.numJoints;
  const f = data.frames;

  const renderer = new THREE.WebGLRenderer({ antialias: true });
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
  renderer.setClearColor(0xeef1f5);
  container.appendChild(renderer.domElement);

  const scene = new THREE.Scene();
  scene.add(new THREE.HemisphereLight(0xffffff, 0x8a8f99, 2.2));
  const sun = new THREE.DirectionalLight(0xffffff, 1.6);
  sun.position.set(3, 6, 4);
  scene.add(sun);

  const world = makeWorldGroup();
  scene.add(world);

  // Extent of the motion on the floor, for the floor and the camera.
  let minX = Infinity, maxX = -Infinity, minY = Infinity, maxY = -Infinity;
  for (let i = 0; i < n; ++i) {
    const x = f.desired[3 * i], y = f.desired[3 * i + 1];
    minX = Math.min(minX, x); maxX = Math.max(maxX, x); minY = Math.min(minY, y); maxY = Math.max(maxY, y);
  }
  if (!Number.isFinite(minX)) { minX = maxX = minY = maxY = 0; }
  const cx = 0.5 * (minX + maxX), cy = 0.5 * (minY + maxY);
  const half = Math.max(1.0, 0.5 * Math.max(maxX - minX, maxY - minY) + 0.8);
  const floor = new THREE.Mesh(new THREE.PlaneGeometry(2 * half, 2 * half),
    new THREE.MeshLambertMaterial({ color: 0xf7f8fa }));
  floor.position.set(cx, cy, FLOOR_Z - 0.0005);
  world.add(floor, floorGrid(cx, cy, half));

  // The robot and its ghost. A model the page cannot build leaves an empty robot, said over the
  // view: the rest of the page still works.
  const meshes = new MeshLibrary(data.robot.meshes);
  let robotProblem = null;
  const build = (override) => {
    try {
      return buildRobot(data.robot, meshes, override);
    } catch (err) {
      robotProblem = String(err && err.message ? err.message : err);
      const empty = new THREE.Group();
      empty.links = [];
      empty.linksByName = new Map();
      return empty;
    }
  };
  const robot = build(null);
  world.add(robot);

  let ghost = null;
  const unbalanced = data.motions.unbalanced;
  if (unbalanced && !robotProblem) {
    const ghostMaterial = new THREE.MeshLambertMaterial({
      color: COLOURS.unbalanced, transparent: true, opacity: 0.3, depthWrite: false });
    ghost = build(ghostMaterial);
    ghost.traverse((o) => { o.renderOrder = 3; });
    world.add(ghost);
  }

  world.add(pathLine(f.desired, n, COLOURS.desired, FLOOR_Z + 0.0015));
  const support = new SupportPolygon(world);
  // Sizes [m]: the desired ZMP the largest, underneath; the balanced one over it; the CM's
  // projection a ring around them.
  const desiredMark = disc(0.03, COLOURS.desired, FLOOR_Z + 0.003, 10);
  const balancedMark = disc(0.02, COLOURS.balanced, FLOOR_Z + 0.004, 14);
  const unbalancedMark = disc(0.018, COLOURS.unbalanced, FLOOR_Z + 0.0035, 12);
  const cmMark = new THREE.Mesh(new THREE.RingGeometry(0.034, 0.046, 32),
    new THREE.MeshBasicMaterial({ color: COLOURS.cm, depthTest: false, depthWrite: false, transparent: true }));
  cmMark.position.z = FLOOR_Z + 0.005;
  cmMark.renderOrder = 16;
  const cmLineGeom = new THREE.BufferGeometry();
  const cmLinePos = new Float32Array(6);
  cmLineGeom.setAttribute('position', new THREE.BufferAttribute(cmLinePos, 3));
  const cmLine = new THREE.Line(cmLineGeom, new THREE.LineBasicMaterial({ color: COLOURS.cm, transparent: true, opacity: 0.6 }));
  cmLine.frustumCulled = false;
  world.add(desiredMark, balancedMark, unbalancedMark, cmMark, cmLine);
  legend(container, !!ghost);

  // What is not drawn: meshes the report left out and those the page could not parse.
  const meshFailures = [...meshes.failed].map(([path, reason]) => ({ path, reason }));
  const notes = data.robot.leftOut.concat(meshFailures).map((m) => m.path);
  if (notes.length || data.robot.decimated.length || robotProblem || data.robot.fallback) {
    const div = document.createElement('div');
    div.className = 'notice3d';
    const parts = [];
    if (robotProblem) parts.push('The robot cannot be drawn: ' + robotProblem);
    if (notes.length) parts.push('Meshes left out of this report (drawn as nothing): ' + notes.join(', '));
    if (data.robot.decimated.length) parts.push(`${data.robot.decimated.length} meshes decimated to keep the file small`);
    if (data.robot.fallback) parts.push('Links ' + data.robot.fallback);
    div.textContent = parts.join('. ');
    container.appendChild(div);
  }

  // Camera: looking at the robot from the front left and a little above, at a distance that
  // shows the whole robot in its first pose (fitted once below, after it is posed).
  const camera = new THREE.PerspectiveCamera(40, 1, 0.02, 100);
  const controls = new OrbitControls(camera, renderer.domElement);
  function fitCamera() {
    const box = new THREE.Box3().setFromObject(robot);
    if (box.isEmpty()) box.setFromCenterAndSize(modelToScene(world, cx, cy, 0.7), new THREE.Vector3(1, 1.4, 1));
    const centre = box.getCenter(new THREE.Vector3());
    const radius = 0.5 * box.getSize(new THREE.Vector3()).length();
    const along = modelToScene(world, 2.7, 1.8, 0.9).sub(modelToScene(world, 0, 0, 0)).normalize();
    const distance = 1.15 * radius / Math.sin(THREE.MathUtils.degToRad(0.5 * camera.fov));
    camera.position.copy(centre).addScaledVector(along, distance);
    controls.target.copy(centre);
    controls.update();
  }

  // Following: the camera and its target move with the CM's ground projection.
  let following = true;
  const followNow = new THREE.Vector3();
  const followLast = new THREE.Vector3();
  let followKnown = false;
  function follow(x, y) {
    world.localToWorld(followNow.set(x, y, FLOOR_Z));
    if (following && followKnown) {
      camera.position.add(followLast.sub(followNow).negate());
      controls.target.add(followLast);
      controls.update();
    }
    followLast.copy(followNow);
    followKnown = true;
  }

  let ghostVisible = !!ghost;
  let dirty = true;
  let lastFrame = -1;

  function applyFrame(i) {
    if (n === 0) return;
    poseRobot(robot, data.motions.balanced, i, J);
    if (ghost) poseRobot(ghost, unbalanced, i, J);
    desiredMark.position.set(f.desired[3 * i], f.desired[3 * i + 1], desiredMark.position.z);
    balancedMark.position.set(f.balanced[3 * i], f.balanced[3 * i + 1], balancedMark.position.z);
    unbalancedMark.position.set(f.unbalanced[3 * i], f.unbalanced[3 * i + 1], unbalancedMark.position.z);
    const x = f.cm[3 * i], y = f.cm[3 * i + 1], z = f.cm[3 * i + 2];
    cmMark.position.set(x, y, cmMark.position.z);
    cmLinePos[0] = cmLinePos[3] = x;
    cmLinePos[1] = cmLinePos[4] = y;
    cmLinePos[2] = z;
    cmLinePos[5] = FLOOR_Z;
    cmLineGeom.getAttribute('position').needsUpdate = true;
    support.show(f.supportPolygons, f.supportPolygonIndex[i]);
    follow(x, y);
    lastFrame = i;
  }

  function setGhostVisible(on) {
    ghostVisible = on && !!ghost;
    if (ghost) ghost.visible = ghostVisible;
    unbalancedMark.visible = ghostVisible;
    dirty = true;
  }
  setGhostVisible(ghostVisible);

  function resize() {
    const w = Math.max(1, container.clientWidth), h = Math.max(1, container.clientHeight);
    renderer.setSize(w, h, false);
    renderer.domElement.style.width = w + 'px';
    renderer.domElement.style.height = h + 'px';
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
    dirty = true;
  }
  new ResizeObserver(resize).observe(container);
  resize();

  controls.addEventListener('change', () => { dirty = true; });
  timeline.on((tl) => {
    if (tl.frame !== lastFrame) { applyFrame(tl.frame); dirty = true; }
  });

  function render() {
    renderer.render(scene, camera);
    dirty = false;
  }

  let lastStamp = null;
  function loop(stamp) {
    if (timeline.playing) {
      if (lastStamp !== null) timeline.tick(Math.min(0.1, (stamp - lastStamp) / 1000));
      lastStamp = stamp;
    } else {
      lastStamp = null;
    }
    if (dirty) render();
    requestAnimationFrame(loop);
  }
  applyFrame(timeline.frame);
  fitCamera();
  requestAnimationFrame(loop);

  return {
    renderer, scene, camera, world, robot, ghost,
    meshFailures, robotProblem,
    hasGhost: !!ghost,
    setGhostVisible,
    setFollowing(on) { following = on; },
    get following() { return following; },
    get ghostVisible() { return ghostVisible; },
    renderNow() { applyFrame(timeline.frame); render(); },
    // Renders and reads the canvas back (RGBA rows from the bottom), for the self-check.
    readPixels(hideRobots = false) {
      const wasGhost = ghostVisible;
      if (hideRobots) { robot.visible = false; if (ghost) ghost.visible = false; }
      render();
      const gl = renderer.getContext();
      const w = gl.drawingBufferWidth, h = gl.drawingBufferHeight;
      const px = new Uint8Array(4 * w * h);
      gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
      robot.visible = true;
      if (ghost) ghost.visible = wasGhost;
      dirty = true;
      return { w, h, px };
    },
  };
}
