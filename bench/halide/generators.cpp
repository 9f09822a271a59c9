// The two steps of the viewer written for Halide, as the peer of the benchmarks: what a Halide
// user would write for them. Each source row is first copied with a zero on either side (the
// border), and the copies slide down the image three rows at a time, so no load needs a clamp
// or a gather; the host's widest vectors (64 bytes with AVX-512); the rows in parallel strips
// of 32, or (parallel=false, the one-thread peer) one sliding window down the whole image.
// Compiled ahead of time for the build machine (the host target) when the benchmarks are
// built; bench/pipeline_bench_support.h calls them.
#include <Halide.h>

namespace {

using namespace Halide;

// The 3 + 3-tap smoothing (0.25 0.5 0.25 both ways, zero outside the image) in exact 16-bit
// sums with one rounding shift, the bits of convolveSeparable's 8-bit member.
class Smoothing : public Generator<Smoothing> {
  public:
    GeneratorParam<bool> parallel{"parallel", true};
    Input<Buffer<uint8_t>> input{"input", 2};
    Output<Buffer<uint8_t>> output{"output", 2};

    void generate() {
        padded(x, y) = BoundaryConditions::constant_exterior(input, cast<uint8_t>(0))(x, y);
        const auto at = [&](Expr x, Expr y) { return cast<uint16_t>(padded(x, y)); };
        rows(x, y) = at(x - 1, y) + 2 * at(x, y) + at(x + 1, y);
        output(x, y) = cast<uint8_t>((rows(x, y - 1) + 2 * rows(x, y) + rows(x, y + 1) + 8) >> 4);
    }

    void schedule() {
        const int lanes = natural_vector_size<uint8_t>();
        output.vectorize(x, lanes);
        if (parallel) {
            output.split(y, yo, yi, 32).parallel(yo);
            rows.store_at(output, yo).compute_at(output, yi).vectorize(x, lanes);
            padded.store_at(output, yo).compute_at(output, yi).vectorize(x, lanes);
        } else {
            rows.store_root().compute_at(output, y).vectorize(x, lanes);
            padded.store_root().compute_at(output, y).vectorize(x, lanes);
        }
    }

  private:
    Var x{"x"}, y{"y"}, yo{"yo"}, yi{"yi"};
    Func padded{"padded"}, rows{"rows"};
};

// The Laplacian step on the smoothed bytes: the mode-1 Laplacian as int32 (zero outside),
// the view (+127, clamped to 0..255), the magnitude (|v| capped at 255), and each row's
// smallest and largest value (the caller folds the rows into the extremes, from 0).
class LaplacianStep : public Generator<LaplacianStep> {
  public:
    GeneratorParam<bool> parallel{"parallel", true};
    Input<Buffer<uint8_t>> smoothed{"smoothed", 2};
    Output<Func> views{"views", {Int(32), UInt(8), UInt(8)}, 2};
    Output<Func> extremes{"extremes", {Int(32), Int(32)}, 1};

    void generate() {
        padded(x, y) = BoundaryConditions::constant_exterior(smoothed, cast<uint8_t>(0))(x, y);
        const auto at = [&](Expr x, Expr y) { return cast<int32_t>(padded(x, y)); };
        laplacian(x, y) = at(x, y - 1) + at(x - 1, y) + at(x + 1, y) + at(x, y + 1) - 4 * at(x, y);
        const Expr l = laplacian(x, y);
        views(x, y) =
            Tuple(l, cast<uint8_t>(clamp(l + 127, 0, 255)), cast<uint8_t>(min(abs(l), 255)));
        // Per row: the extremes of each of 32 lanes over the row's chunks of 32, then across
        // the lanes. The width must be a multiple of 32.
        chunk = RDom(0, smoothed.dim(0).extent() / 32);
        lanes(v, y) = Tuple(Int(32).max(), Int(32).min());
        const Expr e = laplacian(chunk * 32 + v, y);
        lanes(v, y) = Tuple(min(lanes(v, y)[0], e), max(lanes(v, y)[1], e));
        RDom lane(0, 32);
        extremes(y) = Tuple(minimum(lanes(lane, y)[0]), maximum(lanes(lane, y)[1]));
    }

    // Each row's Laplacian made once, then its views and its extremes from it in the same
    // row loop.
    void schedule() {
        const int bytes = natural_vector_size<uint8_t>();
        views.vectorize(x, bytes);
        laplacian.vectorize(x, bytes);
        if (parallel) {
            views.split(y, yo, yi, 32).parallel(yo);
            extremes.split(y, yo, yi, 32).parallel(yo);
            extremes.compute_with(views, yi);
            laplacian.compute_at(views, yi);
            padded.store_at(views, yo).compute_at(views, yi).vectorize(x, bytes);
            lanes.compute_at(views, yi).vectorize(v);
        } else {
            extremes.compute_with(views, y);
            laplacian.compute_at(views, y);
            padded.store_root().compute_at(views, y).vectorize(x, bytes);
            lanes.compute_at(views, y).vectorize(v);
        }
        lanes.update().reorder(v, chunk).vectorize(v);
    }

  private:
    Var x{"x"}, y{"y"}, v{"v"}, yo{"yo"}, yi{"yi"};
    RDom chunk;
    Func padded{"padded"}, laplacian{"laplacian"}, lanes{"lanes"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(Smoothing, smoothing)
HALIDE_REGISTER_GENERATOR(LaplacianStep, laplacian_step)
