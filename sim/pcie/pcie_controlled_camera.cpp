/*
 * Carries out control requests on one camera's board, looked up by minor on the server at each
 * call, and answers in text. Fault changes go through onBoard, which holds the bed's lock around
 * the change and the notice to waiters. The line calls bypass it because pcieDriveInput and
 * pcieOutput take that non-recursive lock themselves.
 */
#include "pcie/pcie_controlled_camera.h"

#include <cstdio>
#include <mutex>

namespace w5sim {

template <typename Change> std::string PcieControlledCamera::onBoard(Change change) {
    PcieBoard* board = server_.board(minor_);
    if (board == nullptr) return kNotOnThisCamera;
    std::lock_guard guard(pcieBed().lock);
    std::string answer = change(*board);
    pcieFaultChangedLocked(*board);
    return answer;
}

std::string PcieControlledCamera::unplug() {
    return onBoard([](PcieBoard& b) {
        b.gone = true;
        return std::string("ok");
    });
}

// Back on the bus, powered anew: the DMA engine idle, its FIFO empty and no frame under way;
// the flash keeps what it holds.
std::string PcieControlledCamera::replug() {
    // Counters armed by stallStream, overflowStream or failRequest stay armed across a replug.
    return onBoard([](PcieBoard& b) {
        if (!b.gone) return std::string("error: the camera is plugged in");
        b.gone = false;
        b.dmaStarted = false;
        b.dmaStalled = false;
        b.fifo.clear();
        b.completions = 0;
        b.shots.clear();
        return std::string("ok");
    });
}

std::string PcieControlledCamera::stallStream(unsigned afterTransfers) {
    return onBoard([afterTransfers](PcieBoard& b) {
        b.stallAfter = afterTransfers;
        // A stallAfter of 0 means not armed, so a request for 0 transfers stalls at once; any
        // other count lifts a present stall and lets that many frames through first.
        b.dmaStalled = afterTransfers == 0;
        return std::string("ok");
    });
}

std::string PcieControlledCamera::overflowStream(unsigned afterTransfers) {
    return onBoard([afterTransfers](PcieBoard& b) {
        // overflowAfter names the frame to lose, with 0 for none: after 2 transfers the third is
        // lost, after 0 the next.
        b.overflowAfter = afterTransfers + 1;
        return std::string("ok");
    });
}

std::string PcieControlledCamera::failRequest(unsigned nth) {
    return onBoard([nth](PcieBoard& b) {
        b.failAfter = nth;
        return std::string("ok");
    });
}

std::string PcieControlledCamera::pendingFaults() {
    // Lists armed counters only, so a stall already in force is not pending.
    return onBoard(
        [](PcieBoard& b) { return pendingText(b.stallAfter > 0, b.overflowAfter > 0, b.failAfter > 0); });
}

std::string PcieControlledCamera::driveInput(unsigned line, bool high) {
    PcieBoard* board = server_.board(minor_);
    if (board == nullptr) return kNotOnThisCamera;
    if (line < 1 || line > kPcieLines) return "error: the camera has input lines 1 to 4";
    // Callers count lines from 1, the board from 0.
    pcieDriveInput(*board, line - 1, high);
    return "ok";
}

std::string PcieControlledCamera::readOutputs() {
    PcieBoard* board = server_.board(minor_);
    if (board == nullptr) return kNotOnThisCamera;
    std::string answer = "ok";
    for (unsigned i = 0; i < kPcieLines; ++i)
        answer += outputLineText(i + 1, pcieOutput(*board, i));
    return answer;
}

} // namespace w5sim
