#pragma once
// Symbols of the MuJoCo check that applications link against; everything else is hidden.
#define VLM_MUJOCO_EXPORT __attribute__((visibility("default")))
