// The datagram ring's hand-over alone, without sockets or disk: what the receiving thread pays
// to append and publish a receive round of datagrams and the writer to read and pass them. Run
// under callgrind with two record counts for the user-space instructions per datagram (the
// difference of the totals over the difference of the counts), or as it is, with --threads 2,
// for the time per datagram with the writer on a thread of its own.
//
//   dax_ring_handover [--records N] [--size BYTES] [--threads 1|2] [--ring-mib M]
#include "ipc/DatagramRing.h"
#include "platform/Crc32c.h"

#include <atomic>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

uint64_t Argument(int argc, char** argv, const char* name, uint64_t fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::strtoull(argv[i + 1], nullptr, 10);
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    const uint64_t records = Argument(argc, argv, "--records", 1000000);
    const uint32_t size = uint32_t(Argument(argc, argv, "--size", 1400));
    const uint64_t threads = Argument(argc, argv, "--threads", 1);
    const uint64_t ringMiB = Argument(argc, argv, "--ring-mib", 64);
    constexpr uint32_t kRound = 16; // a receive batch

    const std::string name = "RINGBENCH" + std::to_string(::getpid());
    auto ring = CDatagramRing::Open(name, ringMiB << 20, [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
    });
    if (!ring || size > ring::kMaxLength)
        return 1;
    ring->Join(0, true, true);
    std::vector<unsigned char> datagram(size);
    for (uint32_t i = 0; i < size; ++i)
        datagram[i] = static_cast<unsigned char>(i * 7);

    uint64_t bytesRead = 0;
    auto drain = [&] {
        CDatagramRing::SRecord r;
        uint64_t passed = 0;
        while (ring->Read(0, r)) {
            bytesRead += r.length;
            passed = r.end;
        }
        if (passed != 0)
            ring->Pass(0, passed);
        return passed != 0;
    };
    std::thread writer;
    std::atomic<bool> stop{false};
    if (threads == 2)
        writer = std::thread([&] {
            while (!stop.load(std::memory_order_relaxed))
                if (!drain())
                    ring->Wait(0);
            drain();
        });

    uint64_t refused = 0;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t n = 0; n < records;) {
        const uint32_t round = uint32_t(std::min<uint64_t>(kRound, records - n));
        ring->Taken(round);
        ring->HandedOn(round);
        for (uint32_t i = 0; i < round; ++i)
            if (!ring->Append(ring::kDatagram, datagram.data(), size, int64_t(n + i)))
                ++refused;
        ring->Publish();
        n += round;
        if (threads != 2)
            drain();
    }
    if (threads == 2) {
        while (ring->BytesQueued() != 0)
            std::this_thread::yield();
        stop = true;
        ring->Wake(0);
        writer.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu datagrams of %u bytes, %llu refused, %.1f ns each, %s, checks by %s\n",
                (unsigned long long)records, size, (unsigned long long)refused,
                seconds * 1e9 / double(records), ring->Lasting() ? "ring in a file" : "in memory",
                platform::Crc32cInHardware() ? "the CRC instruction" : "table");
    const std::string path = ring->Path();
    ring.reset();
    if (!path.empty())
        ::unlink(path.c_str());
    return bytesRead == uint64_t(size) * (records - refused) ? 0 : 2;
}
