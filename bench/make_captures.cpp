// Writes the captures that bench/report measures the program on, into the folder given:
//   mixed.pcap  1,000,000 TCP and UDP packets in 50,000 flows over 2,000 hosts (10.0.0.1 to
//               10.0.7.208); 10.0.0.1 serves a quarter of the flows
//   small.pcap  1,000,000 small TCP packets over 2,000 hosts, about 470,000 host pairs
//   scan.pcap   a port scan: 65,000 SYNs from 192.168.0.1 to 192.168.0.2, each answered, with
//               a little other traffic around it
//   pairs.pcap  100,000 host pairs: 100,000 clients (from 10.0.0.1), each with one of 1,000
//               servers (from 172.16.0.1)
// Usage: make_captures FOLDER
#include "uBenchCaptures.h"

#include <cstdio>
#include <string>

using namespace vastrel::bench;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_captures FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    writeMixed(folder + "/mixed.pcap");
    writeSmall(folder + "/small.pcap");
    writePortScan(folder + "/scan.pcap");
    writeHostPairs(folder + "/pairs.pcap");
    return 0;
}
