// The filter's tridiagonal solve alone, on systems shaped like an iteration's: rows of a
// point mass at about 0.8 m, a 100 frames/s time step, and ZMP errors of a few centimetres.
#include <cmath>
#include <string>
#include <vector>
#include <benchmark/benchmark.h>
#include "balancer/WaistBalancer.h"
#include "bench/Benchmarks.h"

namespace vlm::bench {

namespace {

void tridiagonalSolve(benchmark::State& state, int n)
{
    const double c = 9.8 * 0.01 * 0.01; // g·dt² [m]
    std::vector<WaistBalancer::TridiagonalRow> rows(n);
    for (int i = 0; i < n; ++i) {
        const double z = 0.8 + 0.02 * std::sin(0.01 * i); // CM height [m]
        rows[i].offDiagonal = -z;
        rows[i].diagonal = 2.0 * z + c;
        rows[i].rhs = c * Vector3(0.03 * std::sin(0.05 * i), 0.02 * std::cos(0.03 * i), 0.0);
    }
    std::vector<double> F(n, 0.0);
    std::vector<Vector3> Y(n, Vector3::Zero());
    for (auto _ : state) {
        const bool ok = WaistBalancer::solveTridiagonal(rows, n, F, Y);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.counters["rows"] = n;
}

}  // namespace

void registerTridiagonalBenchmarks()
{
    for (int n : {1000, 10000, 100000, 1000000}) {
        registerBenchmark("Tridiagonal/rows:" + std::to_string(n),
                          [n](benchmark::State& s) { tridiagonalSolve(s, n); })
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace vlm::bench
