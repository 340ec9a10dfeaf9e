#pragma once
// What the physics engine prints, kept from the user (for the library and its tests).
#include <string>
#include "physics/Export.h"

namespace vlm::physics {

// The engine's console (what DART prints to std::cerr) kept from the user while a check runs
// on this thread: its lines are counted into *count (atomically: the threads of one check
// share it) and the first is kept in *first. Nested and concurrent uses are fine; std::cerr
// prints again once the last one ends.
class VLM_PHYSICS_EXPORT EngineConsole {
public:
    explicit EngineConsole(int* count, std::string* first);
    ~EngineConsole();
    EngineConsole(const EngineConsole&) = delete;
    EngineConsole& operator=(const EngineConsole&) = delete;

private:
    int* previousCount_;
    std::string* previousFirst_;
};

}  // namespace vlm::physics
