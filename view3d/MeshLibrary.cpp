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
    // Normals made afresh, smooth across edges under 60 degrees: STL files give one normal
    // per face, which would keep every vertex apart.
    importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, 60.0f);
    const aiScene* scene = importer.ReadFile(
        path, aiProcess_Triangulate | aiProcess_DropNormals | aiProcess_GenSmoothNormals |
                  aiProcess_JoinIdenticalVertices | aiProcess_PreTransformVertices |
                  aiProcess_SortByPType);
    if (!scene || !scene->mRootNode || scene->mNumMeshes == 0) {
        if (error) {
            const char* why = importer.GetErrorString();
            *error = path + ": " + (why && *why ? why : "no mesh in the file");
        }
        return nullptr;
    }
    auto mesh = std::make_shared<MeshData>();
    int triangles = 0, vertices = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* am = scene->mMeshes[m];
        if (!(am->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) continue;
        vertices += static_cast<int>(am->mNumVertices);
        for (unsigned f = 0; f < am->mNumFaces; ++f) triangles += am->mFaces[f].mNumIndices == 3;
    }
    if (triangles == 0) {
        if (error) *error = path + ": no triangles in the file";
        return nullptr;
    }
    mesh->numTriangles = triangles;
    mesh->numVertices = vertices;
    mesh->vertices.resize(static_cast<qsizetype>(vertices) * MeshData::kStride);
    mesh->indices.resize(static_cast<qsizetype>(triangles) * 3 * static_cast<qsizetype>(sizeof(quint32)));
    float* out = reinterpret_cast<float*>(mesh->vertices.data());
    quint32* index = reinterpret_cast<quint32*>(mesh->indices.data());
    QVector3D lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
    quint32 base = 0; // the first vertex of the current mesh in the shared buffer
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* am = scene->mMeshes[m];
        if (!(am->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) continue;
        for (unsigned k = 0; k < am->mNumVertices; ++k) {
            const aiVector3D& p = am->mVertices[k];
            const aiVector3D n = am->mNormals ? am->mNormals[k] : aiVector3D(0, 0, 1);
            *out++ = p.x, *out++ = p.y, *out++ = p.z;
            *out++ = n.x, *out++ = n.y, *out++ = n.z;
            lo = QVector3D(std::min(lo.x(), p.x), std::min(lo.y(), p.y), std::min(lo.z(), p.z));
            hi = QVector3D(std::max(hi.x(), p.x), std::max(hi.y(), p.y), std::max(hi.z(), p.z));
        }
        for (unsigned f = 0; f < am->mNumFaces; ++f) {
            const aiFace& face = am->mFaces[f];
            if (face.mNumIndices != 3) continue;
            for (unsigned k = 0; k < 3; ++k) *index++ = base + face.mIndices[k];
        }
        base += am->mNumVertices;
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
