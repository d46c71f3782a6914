// A start that finds records its last process had not passed settles the write that process
// had under way (docs/ring.md, "Exactly once across a kill"): what reached the file is passed,
// a record torn by the kill is cut off the file and written again, and nothing the last process
// wrote is written twice.
#pragma once

#include "ipc/DatagramRing.h"

#include <cstdint>
#include <string>

struct SRingResume {
    uint64_t written = 0; // records of the write under way found whole in the file: passed
    uint64_t again = 0;   // records of it to be written again
    bool cut = false;     // a torn record was cut off the file
    uint64_t cutTo = 0;   // the file's length after the cut
    std::string warning;  // "\n\tWARNING: ..." when the file could not tell, else empty
};

// Before the writer joins the ring: settles the last process's write under way, if any, and
// moves the handled position past what it finds written, so that the writer, joining from its
// last place, begins with the first record not in the file. Only the datagrams of the write are
// in the file (commands and tallies are not written).
SRingResume SettleLastWrite(CDatagramRing& ring);
