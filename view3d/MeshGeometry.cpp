#include "view3d/MeshGeometry.h"

namespace vlm::view3d {

MeshGeometry::MeshGeometry(std::shared_ptr<const MeshData> mesh, QQuick3DObject* parent)
    : QQuick3DGeometry(parent), mesh_(std::move(mesh))
{
    setPrimitiveType(PrimitiveType::Triangles);
    setStride(MeshData::kStride);
    // QByteArray shares the loaded vertices and indices: no copy is made here.
    setVertexData(mesh_->vertices);
    setIndexData(mesh_->indices);
    addAttribute(Attribute::PositionSemantic, 0, Attribute::F32Type);
    addAttribute(Attribute::NormalSemantic, 3 * sizeof(float), Attribute::F32Type);
    addAttribute(Attribute::IndexSemantic, 0, Attribute::U32Type);
    setBounds(mesh_->boundsMin, mesh_->boundsMax);
}

}  // namespace vlm::view3d
