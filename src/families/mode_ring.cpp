/*
 * Keeps mode states in two places: a circular doubly linked list of pending ones, whose current
 * node is the caller's list pointer, and a ring of numbered states in the camera context.
 * Inserting leaves the current node where it is, while removing moves it on to the successor.
 * NumberModeState gives a state its sequence number and StoreModeState copies the state into the
 * ring, so numbering has to come first for the copy to carry the number.
 */
#include "families/mode_ring.h"

#include <cstdlib>

#include "device/camera_context.h"

namespace {

// The first node is linked to itself and becomes current; a later one returns unlinked, for the
// caller to place.
PendingMode* NewNode(_CAMERA* cam, PendingMode*& list) {
    auto* node = static_cast<PendingMode*>(std::calloc(1, sizeof(PendingMode)));
    if (!node) return nullptr;
    ++cam->pendingCount;
    if (!list) {
        node->next = node->prev = node;
        list = node;
    }
    return node;
}

void LinkAfter(PendingMode* at, PendingMode* node) {
    node->prev = at;
    node->next = at->next;
    at->next->prev = node;
    at->next = node;
}

} // namespace

PendingMode* xmInsR(_CAMERA* cam, PendingMode*& list) {
    PendingMode* current = list;
    PendingMode* node = NewNode(cam, list);
    if (node && current) LinkAfter(current, node);
    return node;
}

PendingMode* xmInsL(_CAMERA* cam, PendingMode*& list) {
    PendingMode* current = list;
    PendingMode* node = NewNode(cam, list);
    // Before the current node means after its predecessor, which in a one-node list is the current
    // node itself.
    if (node && current) LinkAfter(current->prev, node);
    return node;
}

PendingMode* xmRem(_CAMERA* cam, PendingMode*& list) {
    if (cam->pendingCount != 0) --cam->pendingCount;
    PendingMode* node = list;
    if (!node) return nullptr;
    // The successor is read before the node is freed; a node that follows itself was the last, so
    // the list becomes empty.
    PendingMode* next = node->next == node ? nullptr : node->next;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    std::free(node);
    list = next;
    return next;
}

void ClearPendingModes(_CAMERA* cam, PendingMode*& list) {
    while (list != nullptr) xmRem(cam, list);
}

void ClearModeRing(_CAMERA* cam) {
    for (tXMODE& entry : cam->modeRing) {
        entry = tXMODE{};
        entry.sequence = kEmptyModeEntry;
    }
    cam->modeRingNext = 0;
    cam->modeSequence = kEmptyModeEntry;
}

void NumberModeState(_CAMERA* cam, tXMODE& state, bool skipped) {
    if (!skipped && cam->modeSequence == kEmptyModeEntry) cam->modeSequence = 0;
    state.sequence = cam->modeSequence;
    cam->modeSequence = cam->modeSequence == INT32_MAX ? 0 : cam->modeSequence + 1;
}

uint8_t StoreModeState(_CAMERA* cam, tXMODE& state) {
    const auto index = static_cast<uint8_t>(cam->modeRingNext % kModeRingEntries);
    // Set before the copy, so that the ring entry holds its own index too.
    state.ringIndex = index;
    cam->modeRing[index] = state;
    cam->modeRingNext = (index + 1u) % kModeRingEntries;
    return index;
}
