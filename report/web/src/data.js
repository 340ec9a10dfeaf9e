// The report's data, embedded in the page as JSON (written by the program's report writer):
// - frames: per-frame times [s]; desired, unbalanced and balanced ZMP and the CM as flat
//   x, y, z triples, model world frame [m]; the support polygon of each frame (an index into
//   the distinct polygons, each a flat x, y list in order) and its bounds; smoother windows [s].
// - motions: joint names, and per motion the root link pose of each frame (x, y, z [m], then
//   the attitude as a quaternion qx, qy, qz, qw, link to world) and the joint values [rad or m].
// - robot: the scene description of the loaded model (links with their parent, offset as
//   x, y, z, qx, qy, qz, qw in the parent's coordinates, joint type, axis, column of the joint
//   values, a mimic's master, and the shapes the view's rule draws each with), the line naming
//   the links that fell back, and the meshes (base64), with the meshes left out or decimated.
export function readReportData(element) {
  const data = JSON.parse(element.textContent);
  const n = data.frames.t.length;
  data.numFrames = n;
  data.numJoints = data.motions.jointNames.length;
  return data;
}

export function decodeBase64(text) {
  const bin = atob(text);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; ++i) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

// Horizontal distance per frame between two flat xyz sequences, in millimetres.
export function horizontalDistanceMm(a, b, n) {
  const out = new Array(n);
  for (let i = 0; i < n; ++i) {
    const dx = a[3 * i] - b[3 * i], dy = a[3 * i + 1] - b[3 * i + 1];
    out[i] = 1000 * Math.hypot(dx, dy);
  }
  return out;
}

// Component `axis` (0 x, 1 y, 2 z) of a flat xyz sequence [m], in millimetres (null stays
// null: no value there).
export function componentMm(seq, axis, n) {
  const out = new Array(n);
  for (let i = 0; i < n; ++i) {
    const v = seq[3 * i + axis];
    out[i] = v == null ? null : 1000 * v;
  }
  return out;
}
