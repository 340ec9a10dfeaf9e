#include "view3d/MeshLibrary.h"
#include <map>
#include <mutex>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <cstring>

namespace vlm::view3d {

namespace {

std::shared_ptr<const MeshData> readMesh(const std::string& path, std::string* error)
{
    Assimp::Importer importer;
    // Vertices as the file gives them: a URDF places meshes in its own frames, so COLLADA's
    // up axis is not applied.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, true);
    const aiScene* scene = importer.ReadFile(
        path, aiProcess_Triangulate | aiProcess_PreTransformVertices | aiProcess_GenSmoothNormals |
                  aiProcess_SortByPType);
    if (!scene || !scene->mRootNode || scene->mNumMeshes == 0) {
        if (error) {
            const char* why = importer.GetErrorString();
            *error = path + ": " + (why && *why ? why : "no mesh in the file");
        }
        return nullptr;
    }
    auto mesh = std::make_shared<MeshData>();
    int triangles = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* am = scene->mMeshes[m];
        if (am->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) {
            for (unsigned f = 0; f < am->mNumFaces; ++f) triangles += am->mFaces[f].mNumIndices == 3;
        }
    }
    if (triangles == 0) {
        if (error) *error = path + ": no triangles in the file";
        return nullptr;
    }
    mesh->numTriangles = triangles;
    mesh->vertices.resize(static_cast<qsizetype>(triangles) * 3 * MeshData::kStride);
    float* out = reinterpret_cast<float*>(mesh->vertices.data());
    QVector3D lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* am = scene->mMeshes[m];
        if (!(am->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) continue;
        for (unsigned f = 0; f < am->mNumFaces; ++f) {
            const aiFace& face = am->mFaces[f];
            if (face.mNumIndices != 3) continue;
            for (unsigned k = 0; k < 3; ++k) {
                const aiVector3D& p = am->mVertices[face.mIndices[k]];
                const aiVector3D n = am->mNormals ? am->mNormals[face.mIndices[k]] : aiVector3D(0, 0, 1);
                *out++ = p.x, *out++ = p.y, *out++ = p.z;
                *out++ = n.x, *out++ = n.y, *out++ = n.z;
                lo = QVector3D(std::min(lo.x(), p.x), std::min(lo.y(), p.y), std::min(lo.z(), p.z));
                hi = QVector3D(std::max(hi.x(), p.x), std::max(hi.y(), p.y), std::max(hi.z(), p.z));
            }
        }
    }
    mesh->boundsMin = lo;
    mesh->boundsMax = hi;
    return mesh;
}

}  // namespace

std::shared_ptr<const MeshData> loadMesh(const std::string& path, std::string* error)
{
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<const MeshData>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    if (std::shared_ptr<const MeshData> known = cache[path].lock()) return known;
    std::shared_ptr<const MeshData> mesh = readMesh(path, error);
    if (mesh) cache[path] = mesh;
    return mesh;
}

}  // namespace vlm::view3d
