#pragma once
// Symbols of the physics library that applications link against; everything else is hidden.
#define VLM_PHYSICS_EXPORT __attribute__((visibility("default")))
