// Whether another process still lives, for what the library shares between processes: the
// owner of a camera context, the holder of a camera's claim. kill(pid, 0) alone keeps finding a
// process that was killed: while it tears down (its memory, then its descriptors) and, as a
// zombie, until its parent reaps it, which a supervisor that restarts a program at once does
// only later, or never.
#pragma once

#include <cstdint>

enum class ProcessState {
    Alive,
    // Killed (a SIGKILL is pending): it never runs again, and gives back what it holds (its
    // descriptors, with the locks and claims on them) within moments.
    Going,
    // No such process (kill(pid, 0) fails with ESRCH), or a zombie, which has given back all.
    Gone,
};

// Whether an id can name one process: 0 and ids above the system's maximum (those negative as
// a pid_t among them) name none; kill() takes them for a process group, or for every process.
bool NamesOneProcess(uint32_t pid);

// A process of another user, which kill(pid, 0) may not probe (EPERM), is alive; so is every
// process where /proc cannot be read. An id that names no process is gone.
ProcessState StateOfProcess(uint32_t pid);

// The state once a going process is gone, or after `ms` of real time (it may be held up in
// the kernel; it is still going then).
ProcessState WaitWhileGoing(uint32_t pid, uint32_t ms);

// Whether the owner of something the library shares still lives. A going owner is waited for,
// at most 2 s: it gives back its bus resources (a claim, a lock on the board's node) as it
// closes its descriptors.
bool OwnerIsAlive(uint32_t pid);
