// Loads a URDF through the installed host and prints its size.
#include <iostream>
#include "host/io/UrdfLoader.h"

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    std::string error;
    const vlm::BodyPtr body = vlm::loadUrdf(argv[1], &error);
    if (!body) {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << body->numJoints() << " joints, " << body->totalMass() << " kg\n";
    return 0;
}
