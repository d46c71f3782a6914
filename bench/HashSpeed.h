// What SHA-256 costs on this processor, for the target that allows the checksum its own time:
// whether the processor has SHA instructions, and the throughput `openssl speed -evp sha256`
// measures at a datagram size on the recorder's core.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// The processor's flag for SHA-256 instructions ("sha_ni" on x86, "sha2" on ARM), empty when
// /proc/cpuinfo shows none.
std::string ShaInstructionFlag();

// Bytes per second of `openssl speed -evp sha256 -bytes SIZE -seconds 1` run on the core; -1
// when openssl is missing or says nothing usable.
double OpensslSha256BytesPerSecond(std::size_t size, int cpu);

} // namespace bench
