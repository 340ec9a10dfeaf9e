// Writing the HTML report, as `--report FILE.html` adds it to a run: the walk on the sample
// humanoid (no meshes), and Talos with its meshes (about 5 MB of STL) when the shared models
// are there. The data are made once, outside the timed loop; each call writes the whole file
// (JSON, base64 of the meshes, the embedded script) through a temporary file and a rename.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <benchmark/benchmark.h>
#include "report/Report.h"
#include "report/tests/ReportTestData.h"

namespace {

using namespace vlm;
using namespace vlm::report;

std::string sharedModels()
{
    const char* env = std::getenv("VLM_SHARED_MODELS_DIR");
    return env ? env : VLM_BENCH_SHARED_MODELS_DIR;
}

struct Sample {
    test::ReportRun run;
    ReportData data;
    std::string problem;
};

std::unique_ptr<Sample> makeSample(const std::string& urdf, const std::string& motion, const std::string& title,
                                   const std::vector<std::string>& packageDirs)
{
    auto s = std::make_unique<Sample>();
    if (::access(urdf.c_str(), R_OK) != 0) {
        s->problem = urdf + " is absent";
        return s;
    }
    if (!test::runBalancer(urdf, motion, s->run, &s->problem)) return s;
    s->data = test::reportDataOf(s->run, urdf, title, packageDirs);
    return s;
}

void writeOnce(benchmark::State& state, const Sample& sample)
{
    if (!reportAvailable()) {
        state.SkipWithError("built without the report's script");
        return;
    }
    if (!sample.problem.empty()) {
        state.SkipWithError(sample.problem.c_str());
        return;
    }
    char dir[] = "/tmp/velmora-report-bench-XXXXXX";
    if (!::mkdtemp(dir)) {
        state.SkipWithError("cannot make a scratch folder");
        return;
    }
    const std::string path = std::string(dir) + "/report.html";
    std::string error;
    for (auto _ : state) {
        if (!writeReport(sample.data, path, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f) {
        std::fseek(f, 0, SEEK_END);
        state.counters["MB"] = static_cast<double>(std::ftell(f)) / 1e6;
        std::fclose(f);
    }
    state.counters["frames"] = static_cast<double>(sample.data.times.size());
    std::remove(path.c_str());
    ::rmdir(dir);
}

void BM_ReportWalk(benchmark::State& state)
{
    static const auto sample = makeSample(std::string(VLM_BENCH_DATA_DIR) + "/humanoid.urdf",
                                          std::string(VLM_BENCH_DATA_DIR) + "/motions/walk.yaml", "walk.yaml", {});
    writeOnce(state, *sample);
}

std::string talosWithMeshes() { return sharedModels() + "/example-robot-data/robots/talos_data/robots/talos_reduced.urdf"; }

void BM_ReportTalosWithMeshes(benchmark::State& state)
{
    static const auto sample = makeSample(talosWithMeshes(), std::string(VLM_BENCH_TALOS_MOTIONS_DIR) + "/sway.yaml",
                                          "sway.yaml", {sharedModels()});
    writeOnce(state, *sample);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RegisterBenchmark("ReportWrite/walk", BM_ReportWalk)->Unit(benchmark::kMillisecond);
    if (::access(talosWithMeshes().c_str(), R_OK) == 0) {
        benchmark::RegisterBenchmark("ReportWrite/talos-meshes", BM_ReportTalosWithMeshes)->Unit(benchmark::kMillisecond);
    } else {
        std::printf("skipped: ReportWrite/talos-meshes: the public models are not there (no %s)\n",
                    talosWithMeshes().c_str());
        std::fflush(stdout);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
