// Multicast joins and the local-sender rule on Ethernet adapters of our own: a fresh network
// namespace with veth pairs, and a peer namespace for a sender that is not on this machine.
// Needs root (network namespaces); skipped otherwise.
#include "Process.h"
#include "ReceiverFixture.h"
#include "platform/Interfaces.h"
#include "tests/support/Udp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace {

const std::string kPeer = "daxipc" + std::to_string(::getpid()); // the peer namespace
const char* const kGroup = "239.1.1.1";

bool Sh(const std::string& command) {
    return RunProcess({"sh", "-c", command}) == 0;
}

// Runs body on a thread of its own inside a fresh network namespace (threads and processes it
// starts inherit it). Returns why the namespace could not be made, or "".
std::string InFreshNetNamespace(const std::function<void()>& body) {
    std::string why;
    std::thread inside([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            return;
        }
        body();
    });
    inside.join();
    return why;
}

// The groups joined on each interface of the calling thread's namespace.
std::map<std::string, std::set<std::string>> JoinedGroups() {
    std::map<std::string, std::set<std::string>> groups;
    std::ifstream igmp("/proc/thread-self/net/igmp");
    std::string line, device;
    std::getline(igmp, line); // header
    while (std::getline(igmp, line)) {
        if (line.empty())
            continue;
        if (line[0] != '\t') { // "<index>\t<name>\t: ..."
            const std::size_t tab = line.find('\t');
            device = line.substr(tab + 1, line.find_first_of(" \t:", tab + 1) - tab - 1);
            continue;
        }
        // "\t\t\t\t<group in hex, network order read as a little-endian word> ..."
        const uint32_t word = std::stoul(line.substr(line.find_first_not_of('\t'), 8), nullptr, 16);
        in_addr address{};
        address.s_addr = word;
        groups[device].insert(::inet_ntoa(address));
    }
    return groups;
}

// Two veth pairs: daxm0 (10.250.0.1) here with daxm1 (10.250.0.2) in the peer namespace, and
// daxm2/daxm3 here without any IPv4 address.
class CTestNetwork {
  public:
    CTestNetwork() {
        ok = Sh("ip link set lo up && ip netns add " + kPeer +
                " && ip link add daxm0 type veth peer name daxm1 netns " + kPeer +
                " && ip addr add 10.250.0.1/24 dev daxm0 && ip link set daxm0 up"
                " && ip netns exec " +
                kPeer +
                " sh -c 'ip addr add 10.250.0.2/24 dev daxm1 && ip link set daxm1 up'"
                " && ip link add daxm2 type veth peer name daxm3"
                " && ip link set daxm2 up && ip link set daxm3 up");
    }
    ~CTestNetwork() { Sh("ip netns del " + kPeer + " 2>/dev/null"); }
    bool ok = false; // every step worked

    // The sender tool run in the peer namespace.
    static std::vector<std::string> FromPeer(std::vector<std::string> args) {
        args.insert(args.begin(), {"ip", "netns", "exec", kPeer});
        return args;
    }
};

class MulticastJoin : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root; multicast join not tested";
    }
    void Run(const std::function<void()>& body) {
        const std::string why = InFreshNetNamespace([&] {
            CTestNetwork network;
            ASSERT_TRUE(network.ok) << "setting up the veth pairs failed";
            body();
        });
        if (!why.empty())
            GTEST_SKIP() << why;
    }
};

TEST_F(MulticastJoin, JoinsTheGroupOnEveryEthernetAdapterWithAnAddress) {
    Run([] {
        std::vector<std::pair<std::string, std::string>> adapters;
        for (const platform::SEthernetAdapter& a : platform::EthernetAdapters())
            adapters.emplace_back(a.name, a.firstAddress);
        std::sort(adapters.begin(), adapters.end());
        EXPECT_EQ(adapters,
                  (std::vector<std::pair<std::string, std::string>>{
                      {"daxm0", "10.250.0.1"}, {"daxm2", "0.0.0.0"}, {"daxm3", "0.0.0.0"}}))
            << "loopback is not Ethernet";

        CIoRunner io;
        SCollectingReceiver joined(io.Io()), plain(io.Io());
        const std::string p = std::to_string(testsupport::FreeUdpPort());
        const std::string q = std::to_string(testsupport::FreeUdpPort());
        ASSERT_TRUE(joined.receiver.StartEndpoint(std::string(kGroup) + ":" + p, true));
        ASSERT_TRUE(plain.receiver.StartEndpoint(":" + q, false));
        std::map<std::string, std::set<std::string>> groups = JoinedGroups();
        EXPECT_EQ(groups["daxm0"].count(kGroup), 1u);
        EXPECT_EQ(groups["daxm2"].count(kGroup), 0u);
        EXPECT_EQ(groups["daxm3"].count(kGroup), 0u);

        const auto send = [](const std::string& to, const std::string& port,
                             const std::string& text) {
            return RunProcess(CTestNetwork::FromPeer({IPC_UDP_SEND_TOOL, "--from", "10.250.0.2",
                                                      "--to", to, "--port", port, text})) == 0;
        };
        ASSERT_TRUE(send(kGroup, p, "to the group"));
        ASSERT_TRUE(joined.datagrams.WaitFor(1));
        EXPECT_EQ(joined.datagrams.Items(), std::vector<std::string>{"to the group"});
        // Once no socket holds the membership, the group's datagram no longer arrives (Linux
        // hands a group joined by any socket to every socket bound to the port's wildcard).
        joined.receiver.Stop();
        EXPECT_EQ(JoinedGroups()["daxm0"].count(kGroup), 0u) << "closing leaves the group";
        ASSERT_TRUE(send(kGroup, q, "to the group"));
        ASSERT_TRUE(send("10.250.0.1", q, "unicast"));
        ASSERT_TRUE(plain.datagrams.WaitFor(1));
        EXPECT_EQ(plain.datagrams.Items(), std::vector<std::string>{"unicast"});
    });
}

TEST_F(MulticastJoin, CommandPortTakesOnlySendersOfThisMachine) {
    Run([] {
        CIoRunner io;
        CCollector foreign; // the warnings go here, for the owner to limit; outlives the receiver
        SCollectingReceiver command(io.Io());
        command.receiver.SetLocalSendersOnly(true);
        command.receiver.SetForeignSenderCallback(
            [&foreign](const std::string& t) { foreign.Add(t); });
        ASSERT_TRUE(command.receiver.StartOnPort(0));
        const std::string port = std::to_string(command.receiver.LocalPort());

        ASSERT_EQ(RunProcess(CTestNetwork::FromPeer({IPC_UDP_SEND_TOOL, "--to", "10.250.0.1",
                                                     "--port", port, "$VTORM,24,\\n\\r"})),
                  0);
        ASSERT_EQ(RunProcess({IPC_UDP_SEND_TOOL, "--from", "10.250.0.1", "--to", "10.250.0.1",
                              "--port", port, "own address"}),
                  0);
        ASSERT_EQ(RunProcess({IPC_UDP_SEND_TOOL, "--port", port, "loopback"}), 0);
        ASSERT_TRUE(command.datagrams.WaitFor(2));
        EXPECT_EQ(command.datagrams.Items(), (std::vector<std::string>{"own address", "loopback"}));

        const std::string prefix = "\n\tWARNING: Datagram from 10.250.0.2:";
        const std::string suffix = " dropped: the sender is not on this machine";
        const std::vector<std::string> texts = foreign.Items();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].rfind(prefix, 0), 0u) << "the dropped sender is named: " << texts[0];
        EXPECT_GT(texts[0].size(), prefix.size() + suffix.size());
        EXPECT_EQ(texts[0].compare(texts[0].size() - suffix.size(), suffix.size(), suffix), 0);
        for (const std::string& t : command.texts.Items())
            EXPECT_EQ(t.find("not on this machine"), std::string::npos) << t;
    });
}

} // namespace
