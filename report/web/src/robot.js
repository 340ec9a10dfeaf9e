// The robot of the report, built from the scene description the report writer made of the
// model the host loaded (whatever robot file it came from): every link with its parent, its
// fixed offset and joint, and the shapes the view's one rule draws it with (its visuals, else
// its collision shapes, else the box of its inertia, else bars to its children). Meshes come
// from the embedded data only (no file or network is ever read); one the page cannot parse is
// drawn as nothing. Names are only ever data here: never pasted into a selector or a script.
import * as THREE from 'three';
import { STLLoader } from 'three/examples/jsm/loaders/STLLoader.js';
import { ColladaLoader } from 'three/examples/jsm/loaders/ColladaLoader.js';
import { OBJLoader } from 'three/examples/jsm/loaders/OBJLoader.js';
import { decodeBase64 } from './data.js';

export const ROBOT_COLOUR = 0x3d72d9; // shapes without a colour of their own

// Every URL a mesh loader asks for (a COLLADA file's textures) is answered with an empty
// image: the page reads no file and no network.
const EMPTY_IMAGE = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
const OFFLINE = new THREE.LoadingManager();
OFFLINE.setURLModifier(() => EMPTY_IMAGE);

// Parsed meshes by their index in the data, shared by the robot and its ghost. A mesh the
// page cannot parse is drawn as nothing and listed in `failed` (file name → reason).
export class MeshLibrary {
  constructor(meshes) {
    this.entries = meshes.map((m) => ({ path: m.path, format: m.format, data: m.data, parsed: null }));
    this.failed = new Map();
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
    if (!object) throw new Error(`the page cannot read this ${String(e.format).toUpperCase()} file`);
    // A COLLADA scene is y-up by its own convention; the loader turns it to z-up. OBJ brings
    // no material worth keeping.
    return { object, keepsMaterials: e.format === 'dae' };
  }

  // An object for mesh `index` with `material` (where the mesh brings none, or `force`); null
  // when absent or unreadable.
  make(index, material, force) {
    const e = this.entries[index];
    if (!e) return null;
    if (!e.parsed) {
      try {
        e.parsed = this.parse(e);
      } catch (err) {
        e.parsed = { failed: true };
        this.failed.set(e.path, String(err && err.message ? err.message : err));
      }
      e.data = null; // the base64 text is no longer needed
    }
    if (e.parsed.failed) return null;
    if (e.parsed.geometry) return new THREE.Mesh(e.parsed.geometry, material);
    const object = e.parsed.object.clone(true);
    if (force || !e.parsed.keepsMaterials) object.traverse((o) => { if (o.isMesh) o.material = material; });
    return object;
  }
}

const Y_TO_Z = new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(1, 0, 0), Math.PI / 2);

function placed(object, p) {
  object.position.set(p[0], p[1], p[2]);
  object.quaternion.set(p[3], p[4], p[5], p[6]);
  return object;
}

// One shape in its link's coordinates; null when it cannot be drawn.
function shapeObject(s, meshes, material) {
  const [a, b, c] = s.size;
  let object = null;
  if (s.type === 'box') {
    object = new THREE.Mesh(new THREE.BoxGeometry(a, b, c), material);
  } else if (s.type === 'sphere') {
    object = new THREE.Mesh(new THREE.SphereGeometry(a, 24, 16), material);
  } else if (s.type === 'cylinder') {
    // three.js's cylinder stands along its y axis; the model's along z.
    const cylinder = new THREE.Mesh(new THREE.CylinderGeometry(a, a, c, 20), material);
    cylinder.quaternion.copy(Y_TO_Z);
    object = new THREE.Group();
    object.add(cylinder);
  } else if (s.type === 'ellipsoid') {
    // The sphere stretched to the semi-axes a, b, c.
    object = new THREE.Mesh(new THREE.SphereGeometry(1, 24, 16), material);
    object.scale.set(a, b, c);
  } else if (s.type === 'capsule') {
    // Radius a, c between the end spheres' centres; three.js's capsule stands along its y axis.
    const capsule = new THREE.Mesh(new THREE.CapsuleGeometry(a, c, 8, 20), material);
    capsule.quaternion.copy(Y_TO_Z);
    object = new THREE.Group();
    object.add(capsule);
  } else if (s.type === 'mesh') {
    const mesh = meshes.make(s.mesh, material, !!s.rgba);
    if (!mesh) return null;
    object = new THREE.Group();
    mesh.scale.set(s.scale[0], s.scale[1], s.scale[2]);
    object.add(mesh);
  }
  return object ? placed(object, s.origin) : null;
}

// Builds one robot: a group holding one object per link (placed in the group's coordinates,
// which are the model's world), the links by name in `linksByName`. `override`, when given,
// replaces every material (the ghost's).
export function buildRobot(robotData, meshes, override = null) {
  const group = new THREE.Group();
  group.name = 'robot';
  const standIn = override || new THREE.MeshPhongMaterial({ color: ROBOT_COLOUR, shininess: 20 });
  const materials = new Map();
  const materialOf = (rgba) => {
    if (override || !rgba) return standIn;
    const key = rgba.join(' ');
    if (!materials.has(key)) {
      materials.set(key, new THREE.MeshPhongMaterial({
        color: new THREE.Color(rgba[0], rgba[1], rgba[2]), shininess: 20,
        transparent: rgba[3] < 1, opacity: rgba[3] }));
    }
    return materials.get(key);
  };
  const links = robotData.links.map((l) => {
    const object = new THREE.Group();
    for (const s of l.shapes) {
      const shape = shapeObject(s, meshes, materialOf(s.rgba));
      if (shape) object.add(shape);
    }
    group.add(object);
    return object;
  });
  if (override) group.traverse((o) => { if (o.isMesh) o.material = override; });
  group.traverse((o) => { if (o.isMesh) { o.castShadow = false; o.receiveShadow = false; } });
  group.links = links;
  group.linksByName = new Map(robotData.links.map((l, k) => [l.name, links[k]]));
  group.kinematics = new Kinematics(robotData.links);
  return group;
}

// Forward kinematics of the scene's links, as the host composes them (host/Link.h): a link is
// placed from its parent by its fixed offset (b, R_offset in the parent's coordinates), then
// its joint: revolute R = R_p·R_off·Rot(axis, q); prismatic p = p_p + R_p·(b + R_off·axis·q).
// Preallocated: posing a frame allocates nothing.
class Kinematics {
  constructor(links) {
    this.links = links;
    this.n = links.length;
    this.offsetPosition = links.map((l) => new THREE.Vector3(l.offset[0], l.offset[1], l.offset[2]));
    this.offsetRotation = links.map((l) => new THREE.Quaternion(l.offset[3], l.offset[4], l.offset[5], l.offset[6]));
    this.axis = links.map((l) => new THREE.Vector3(l.axis[0], l.axis[1], l.axis[2]).normalize());
    // A prismatic joint's axis in the parent's coordinates: R_off·axis.
    this.slide = links.map((l, k) => this.axis[k].clone().applyQuaternion(this.offsetRotation[k]));
    this.value = new Float64Array(this.n);
    this.position = links.map(() => new THREE.Vector3());
    this.rotation = links.map(() => new THREE.Quaternion());
    this.turn = new THREE.Quaternion();
    this.step = new THREE.Vector3();
  }

  // Root pose (world: x, y, z, qx, qy, qz, qw at root[o…o+6]) and joint values q[base + column].
  solve(root, o, q, base) {
    const { links, n, value } = this;
    for (let k = 0; k < n; ++k) value[k] = links[k].column >= 0 ? q[base + links[k].column] : 0;
    for (let k = 0; k < n; ++k) {
      const m = links[k].mimic;
      if (m && m.master >= 0 && m.master < n) value[k] = m.multiplier * value[m.master] + m.offset;
    }
    for (let k = 0; k < n; ++k) {
      const l = links[k];
      const p = this.position[k], r = this.rotation[k];
      if (l.parent < 0 || l.parent >= k) {
        p.set(root[o], root[o + 1], root[o + 2]);
        r.set(root[o + 3], root[o + 4], root[o + 5], root[o + 6]);
        continue;
      }
      const pp = this.position[l.parent], rp = this.rotation[l.parent];
      r.copy(rp).multiply(this.offsetRotation[k]);
      this.step.copy(this.offsetPosition[k]);
      if (l.joint === 'prismatic') {
        this.step.addScaledVector(this.slide[k], value[k]);
      }
      p.copy(this.step).applyQuaternion(rp).add(pp);
      if (l.joint === 'revolute') r.multiply(this.turn.setFromAxisAngle(this.axis[k], value[k]));
    }
  }
}

// Poses a robot at frame f of a motion: root pose (world, quaternion x, y, z, w) and joints.
export function poseRobot(robot, motion, f, numJoints) {
  const kin = robot.kinematics;
  if (!kin) return;
  kin.solve(motion.root, 7 * f, motion.q, numJoints * f);
  for (let k = 0; k < kin.n; ++k) {
    robot.links[k].position.copy(kin.position[k]);
    robot.links[k].quaternion.copy(kin.rotation[k]);
  }
  robot.updateMatrixWorld(true);
}
