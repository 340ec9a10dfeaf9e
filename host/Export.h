#pragma once
// Symbols of the host libraries that plug-ins and applications link against.
// Everything else is hidden (the project builds with hidden visibility).
#define VLM_HOST_EXPORT __attribute__((visibility("default")))
