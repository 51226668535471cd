// Open/close cycles of the one camera simcam attaches, through the exported qv calls, as a
// program that opens a camera again and again makes them, with its images taken on a thread of
// their own, a new one every cycle, as a GenTL consumer's stream takes them. Per cycle: the
// camera opened, 24-bit colour chosen on a colour camera, frame averaging (the mean of four
// frames) turned on through the low-level call on the same handle, acquisition started; on the
// new thread two images handed out from the library's memory and one copied into a buffer the
// library allocates; acquisition stopped, the camera closed. The image threads stay until the
// run ends, as a program's threads outlive its camera sessions: every cycle's images land in a
// heap arena of their own. Before the first cycle the program frees a large block of its own,
// as one that handles images does: the heap then keeps blocks up to that size in its arenas
// instead of mapping them. The report is the one resident_cycles.h reads, "failed <what>" when
// there is no camera.
//   simcam <camera> -- qv_cycle_probe <cycles>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "support/resident_memory.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace {

// The heap maps blocks above a threshold and, once such a block is freed, raises it to that
// block's size, up to 32 MiB.
constexpr size_t kOwnImageBytes = size_t{30} << 20;

// Frames come within a frame period once the stream runs; this bounds a camera that sends none.
constexpr DWORD kImageWaitMs = 10000;

// The images of one acquisition: 0 to 3.
int TakeImages(HANDLE camera) {
    int images = 0;
    for (int32_t policy : {0, 0, 1}) {
        QV_IMG image{};
        image.size = sizeof image;
        if (qvSetParamInt(camera, "buffer_policy", policy) != QV_OK ||
            qvGetImage(camera, kImageWaitMs, &image) != QV_OK || !image.bp)
            break;
        ++images;
    }
    return images;
}

// The threads that took images, parked until the run ends.
class Takers {
  public:
    // One acquisition's images taken on a new thread, which stays; the images delivered.
    int Take(HANDLE camera) {
        std::promise<int> taken;
        std::future<int> images = taken.get_future();
        threads_.emplace_back([this, camera, taken = std::move(taken)]() mutable {
            taken.set_value(TakeImages(camera));
            ended_.wait();
        });
        return images.get();
    }
    ~Takers() {
        end_.set_value();
        for (std::thread& t : threads_)
            t.join();
    }

  private:
    std::promise<void> end_;
    std::shared_future<void> ended_ = end_.get_future().share();
    std::vector<std::thread> threads_;
};

// One cycle; the images delivered, or -1 when the camera cannot be opened.
int Cycle(Takers& takers) {
    HANDLE camera = nullptr;
    if (qvOpenDevice(0, &camera) != QV_OK) return -1;
    int32_t colour = 0;
    int images = 0;
    ZAAVERAGE average{1, 1, 0, 4, 0};
    if (qvGetParamInt(camera, "iscolor", &colour) == QV_OK &&
        (!colour || qvSetParamInt(camera, "imgdataformat", QV_RGB24) == QV_OK) &&
        zaAverageFrame(camera, &average) == ZA_OK && qvStartAcquisition(camera) == QV_OK) {
        images = takers.Take(camera);
        qvStopAcquisition(camera);
    }
    qvCloseDevice(camera);
    return images;
}

} // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 30;
    std::printf("resident %s\n", ResidentMeasured() ? "measured" : "unmeasured");
    void* volatile own = std::malloc(kOwnImageBytes); // volatile: the pair stays
    std::free(own);
    Takers takers;
    for (int n = 0; n < cycles; ++n) {
        const int images = Cycle(takers);
        if (images < 0) {
            std::printf("failed no camera\n");
            return 1;
        }
        std::printf("cycle %d frames %d resident %llu\n", n, images, (unsigned long long)ResidentBytes());
        std::fflush(stdout);
    }
    std::printf("done\n");
    return 0;
}
