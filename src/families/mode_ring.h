// Mode changes on their way to the camera: the pending list of states not yet loaded by the
// timing generator (per process; its callers hold the timing-generator mutex), and the mode
// ring in the camera context that links each packet to the state it was taken with.
#pragma once

#include <cstdint>

#include "device/mode_state.h"

struct _CAMERA;

// A node of the circular pending list.
struct PendingMode {
    PendingMode* next;
    PendingMode* prev;
    tXMODE state;
    // Mode sequences (zd): whether a loaded node hands over to the following one, the
    // sequence word, and how often the node is loaded before that.
    uint32_t nextFlag;
    uint32_t sequenceWord;
    uint32_t repeatCount;
};

// A new zero-filled node after (xmInsR) or before (xmInsL) the current one; an empty list
// becomes a one-node list with it as current. Null when out of memory.
PendingMode* xmInsR(_CAMERA* cam, PendingMode*& list);
PendingMode* xmInsL(_CAMERA* cam, PendingMode*& list);
// Unlinks and frees the current node; its successor (null for the last node) becomes current.
PendingMode* xmRem(_CAMERA* cam, PendingMode*& list);

// Unlinks and frees every node; the list is empty after it.
void ClearPendingModes(_CAMERA* cam, PendingMode*& list);

// Marks every ring entry empty; a new context starts so.
void ClearModeRing(_CAMERA* cam);
// Numbers a state with the context's mode sequence number, which then advances (wrapping to 0).
// The empty-entry mark an emptied ring leaves is no number: the state after it is numbered 0, so
// that the worker takes its fields. Only a state whose fields are to be skipped (skipped) keeps
// the mark its family set.
void NumberModeState(_CAMERA* cam, tXMODE& state, bool skipped);
// Copies the state the timing generator programs into the next ring entry and records the
// entry's index in the state. The index the camera will stamp.
uint8_t StoreModeState(_CAMERA* cam, tXMODE& state);
