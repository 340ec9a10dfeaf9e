// The one place where the report's world frame meets three.js's.
//
// The robot model, the motions and every point of the report are in the world frame of the
// model: z up, x forward, y to the left, metres. three.js looks along a y-up world. Everything
// drawn from the data is put inside the group made here, which turns z-up into y-up; nothing
// else in the report converts coordinates.
import * as THREE from 'three';

export function makeWorldGroup() {
  const world = new THREE.Group();
  world.name = 'world (z up)';
  world.rotation.x = -Math.PI / 2; // model z → three.js y, model y → three.js −z
  world.updateMatrixWorld(true);
  return world;
}

// A point of the scene (three.js world, y up) in model world coordinates (z up).
export function sceneToModel(world, v) {
  return world.worldToLocal(v.clone());
}

// A point in model world coordinates (z up) in the scene (three.js world, y up).
export function modelToScene(world, x, y, z) {
  return world.localToWorld(new THREE.Vector3(x, y, z));
}
