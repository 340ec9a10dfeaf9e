// The robot of the report, built from the embedded URDF with urdf-loader. Meshes come from
// the embedded data only (no file or network is ever read); a mesh the report left out, or one
// the page cannot parse, is drawn as nothing. In a model with no visual geometry at all, each link gets a box with the
// same principal moments of inertia as its body (a uniform box of the same mass), and a thin
// bar from its origin to each of its child joints, so that the model still shows its shape.
import * as THREE from 'three';
import URDFLoader from 'urdf-loader';
import { STLLoader } from 'three/examples/jsm/loaders/STLLoader.js';
import { ColladaLoader } from 'three/examples/jsm/loaders/ColladaLoader.js';
import { OBJLoader } from 'three/examples/jsm/loaders/OBJLoader.js';
import { decodeBase64 } from './data.js';

export const ROBOT_COLOUR = 0x3d72d9; // links drawn without a visual of their own

// Every URL a mesh loader asks for (a COLLADA file's textures) is answered with an empty
// image: the page reads no file and no network.
const EMPTY_IMAGE = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
const OFFLINE = new THREE.LoadingManager();
OFFLINE.setURLModifier(() => EMPTY_IMAGE);

// Parsed meshes by URDF file name, shared by the robot and its ghost. A mesh the page cannot
// parse is drawn as nothing and listed in `failed` (path → reason).
export class MeshLibrary {
  constructor(meshes) {
    this.entries = new Map();
    this.failed = new Map();
    for (const m of meshes) this.entries.set(m.path, { format: m.format, data: m.data, parsed: null });
  }

  parse(e) {
    const bytes = decodeBase64(e.data);
    if (e.format === 'stl') {
      const geometry = new STLLoader().parse(bytes.buffer);
      geometry.computeVertexNormals();
      return { geometry };
    }
    const text = new TextDecoder().decode(bytes);
    const object = e.format === 'dae' ? new ColladaLoader(OFFLINE).parse(text, '')?.scene
      : e.format === 'obj' ? new OBJLoader(OFFLINE).parse(text) : null;
    if (!object) throw new Error(`the page cannot read this ${e.format.toUpperCase()} file`);
    return { object };
  }

  // An object for the mesh `path` with `material` where the mesh brings none; null when absent
  // or unreadable.
  make(path, material) {
    const e = this.entries.get(path);
    if (!e) return null;
    if (!e.parsed) {
      try {
        e.parsed = this.parse(e);
      } catch (err) {
        e.parsed = { failed: true };
        this.failed.set(path, String(err && err.message ? err.message : err));
      }
      e.data = null; // the base64 text is no longer needed
    }
    if (e.parsed.failed) return null;
    if (e.parsed.geometry) return new THREE.Mesh(e.parsed.geometry, material);
    return e.parsed.object.clone(true);
  }
}

function tuple(text, fallback) {
  if (!text) return fallback;
  const v = text.trim().split(/\s+/).map(parseFloat);
  return v.length === 3 && v.every(Number.isFinite) ? v : fallback;
}

// Edges [m] of the uniform box whose principal moments are the diagonal of the inertia:
// Ixx = m(b²+c²)/12 … gives a² = 6(Iyy + Izz − Ixx)/m, and so on.
function inertiaBox(mass, ixx, iyy, izz) {
  const edge = (v) => Math.sqrt(Math.max(6 * v / mass, 1e-6));
  return [edge(iyy + izz - ixx), edge(ixx + izz - iyy), edge(ixx + iyy - izz)];
}

function addStandIns(robot, doc, material) {
  // A model with visual geometry shows it as it is: links without visuals there are frames
  // (soles, sensors, tool points), which no box should stand in for.
  if (doc.querySelector('robot > link > visual')) return;
  const visualLinks = new Set();
  for (const link of doc.querySelectorAll('robot > link')) {
    if (link.querySelector(':scope > visual')) visualLinks.add(link.getAttribute('name'));
  }
  for (const link of doc.querySelectorAll('robot > link')) {
    const name = link.getAttribute('name');
    const obj = robot.links[name];
    if (!obj || visualLinks.has(name)) continue;
    const inertial = link.querySelector(':scope > inertial');
    if (!inertial) continue;
    const mass = parseFloat(inertial.querySelector('mass')?.getAttribute('value'));
    const inertia = inertial.querySelector('inertia');
    if (!(mass > 0) || !inertia) continue;
    const [a, b, c] = inertiaBox(mass, parseFloat(inertia.getAttribute('ixx')) || 0,
      parseFloat(inertia.getAttribute('iyy')) || 0, parseFloat(inertia.getAttribute('izz')) || 0);
    const box = new THREE.Mesh(new THREE.BoxGeometry(a, b, c), material);
    const origin = inertial.querySelector('origin');
    const xyz = tuple(origin?.getAttribute('xyz'), [0, 0, 0]);
    const rpy = tuple(origin?.getAttribute('rpy'), [0, 0, 0]);
    box.position.set(xyz[0], xyz[1], xyz[2]);
    box.rotation.set(rpy[0], rpy[1], rpy[2], 'ZYX'); // URDF rpy: fixed-axis roll, pitch, yaw
    box.userData.standIn = true;
    obj.add(box);
  }
  // Bars from a link without visuals to the joints of its children.
  for (const joint of doc.querySelectorAll('robot > joint')) {
    const parent = joint.querySelector('parent')?.getAttribute('link');
    if (!parent || visualLinks.has(parent) || !robot.links[parent]) continue;
    const xyz = tuple(joint.querySelector('origin')?.getAttribute('xyz'), [0, 0, 0]);
    const to = new THREE.Vector3(xyz[0], xyz[1], xyz[2]);
    const length = to.length();
    if (length < 1e-4) continue;
    const bar = new THREE.Mesh(new THREE.CylinderGeometry(0.012, 0.012, length, 10), material);
    bar.position.copy(to).multiplyScalar(0.5);
    bar.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), to.clone().normalize());
    bar.userData.standIn = true;
    robot.links[parent].add(bar);
  }
}

// The URDF with every link and joint renamed "l0", "l1", ... and "j0", "j1", ... (urdf-loader
// pastes names into selectors and uses them as object keys: a name with a quote, a backslash or
// "__proto__" would break it), and the original names of each.
function renamed(urdf) {
  const doc = new DOMParser().parseFromString(urdf, 'text/xml');
  const robot = [...doc.children].find((c) => c.nodeName === 'robot');
  if (!robot) throw new Error('the URDF text has no <robot> element the page can read');
  const links = new Map(), joints = new Map(); // original name → new name
  const rename = (map, prefix, name) => {
    if (!map.has(name)) map.set(name, prefix + map.size);
    return map.get(name);
  };
  const children = [...robot.children];
  for (const l of children.filter((c) => c.nodeName === 'link')) {
    l.setAttribute('name', rename(links, 'l', l.getAttribute('name')));
  }
  for (const j of children.filter((c) => c.nodeName === 'joint')) {
    j.setAttribute('name', rename(joints, 'j', j.getAttribute('name')));
    for (const c of j.children) {
      if (c.nodeName === 'parent' || c.nodeName === 'child') c.setAttribute('link', rename(links, 'l', c.getAttribute('link')));
    }
  }
  for (const j of children.filter((c) => c.nodeName === 'joint')) {
    for (const c of j.children) {
      if (c.nodeName === 'mimic') c.setAttribute('joint', rename(joints, 'j', c.getAttribute('joint')));
    }
  }
  return { doc, links, joints };
}

// Builds one robot; its links and joints by their URDF names in `linksByName` and
// `jointsByName` (Maps). `override`, when given, replaces every material (the ghost's).
export function buildRobot(urdf, meshes, override = null) {
  const { doc, links, joints } = renamed(urdf);
  const loader = new URDFLoader();
  loader.packages = (pkg) => 'package://' + pkg; // keep the URDF's own paths: they key the meshes
  loader.loadMeshCb = (path, manager, material, done) => done(meshes.make(path, override || material));
  const robot = loader.parse(doc);
  robot.linksByName = new Map([...links].filter(([, id]) => robot.links[id]).map(([name, id]) => [name, robot.links[id]]));
  robot.jointsByName = new Map([...joints].filter(([, id]) => robot.joints[id]).map(([name, id]) => [name, robot.joints[id]]));
  const standIn = override || new THREE.MeshPhongMaterial({ color: ROBOT_COLOUR, shininess: 20 });
  addStandIns(robot, doc, standIn);
  if (override) {
    robot.traverse((o) => { if (o.isMesh) o.material = override; });
  }
  robot.traverse((o) => { if (o.isMesh) { o.castShadow = false; o.receiveShadow = false; } });
  return robot;
}

// Poses a robot at frame f of a motion: root pose (world, quaternion x, y, z, w) and joints.
export function poseRobot(robot, joints, motion, f, numJoints) {
  const r = motion.root;
  const o = 7 * f;
  robot.position.set(r[o], r[o + 1], r[o + 2]);
  robot.quaternion.set(r[o + 3], r[o + 4], r[o + 5], r[o + 6]);
  const q = motion.q;
  const base = numJoints * f;
  for (let j = 0; j < numJoints; ++j) {
    const joint = joints[j];
    if (joint) joint.setJointValue(q[base + j]);
  }
  robot.updateMatrixWorld(true);
}
