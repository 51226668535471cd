// The frame record and the colour-work block that the first frame of a stream is converted
// through, made ready before the stream starts.
#pragma once

struct DevLinkEntry;

// Sizes both for the largest of the profile's field and the stored modes, and touches every page: the first
// frame then costs no page faults while the stream fills the rings behind it. Blocks already
// large enough stay as they are; nothing changes when the frame lock cannot be had or memory
// runs out (the first frame then allocates as before).
void PrepareStreamBuffers(DevLinkEntry& link);
