#pragma once
// A mesh handed to the renderer: one per mesh file and view, shared by every model of the
// view that draws that file (the balanced robot and its ghost alike).
#include <memory>
#include <QQuick3DGeometry>
#include "view3d/MeshLibrary.h"

namespace vlm::view3d {

class MeshGeometry : public QQuick3DGeometry {
    Q_OBJECT
public:
    explicit MeshGeometry(std::shared_ptr<const MeshData> mesh, QQuick3DObject* parent = nullptr);

private:
    std::shared_ptr<const MeshData> mesh_; // keeps the shared vertices alive
};

}  // namespace vlm::view3d
