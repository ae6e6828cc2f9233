// Filling the circle view with a large capture's hosts and looking them up, against sorting the
// same addresses once. Filling must stay within a small factor of that sort: an arrangement per
// add would make it grow with the square of the host count.
#include "circle/uGraphHost.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

using namespace vastrel;

namespace {

using Clock = std::chrono::steady_clock;

template <typename T> void keep(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

// Runs `pass` until half a second has gone; ns per item.
template <typename Pass> double nsPerItem(std::size_t items, Pass pass) {
    pass(); // warm up
    std::size_t passes = 0;
    const auto start = Clock::now();
    auto elapsed = Clock::duration::zero();
    while (elapsed < std::chrono::milliseconds(500)) {
        pass();
        ++passes;
        elapsed = Clock::now() - start;
    }
    return std::chrono::duration<double, std::nano>(elapsed).count() /
           static_cast<double>(passes * items);
}

struct Costs {
    double sort;
    double fill;
    double find;
};

Costs measure(std::size_t count) {
    std::vector<ipv4> addresses(count);
    std::iota(addresses.begin(), addresses.end(), ipv4{0x0A000000});
    std::shuffle(addresses.begin(), addresses.end(), std::mt19937(42));
    std::deque<cHost> hosts(addresses.begin(), addresses.end());

    Costs costs{};
    costs.sort = nsPerItem(count, [&] {
        std::vector<ipv4> copy = addresses;
        std::sort(copy.begin(), copy.end());
        keep(copy.data());
    });
    // What the view does with a new capture: one add per host, then the even placement.
    costs.fill = nsPerItem(count, [&] {
        cGraphHostsList list;
        for (cHost& host : hosts)
            list.add(host);
        spreadEvenly(list, 1200, 900);
        keep(list.get(0));
    });
    cGraphHostsList list;
    for (cHost& host : hosts)
        list.add(host);
    costs.find = nsPerItem(count, [&] {
        for (const ipv4 address : addresses)
            keep(list.find(address));
    });
    return costs;
}

} // namespace

int main() {
    const Costs small = measure(20000);
    const Costs large = measure(200000);
    for (const auto& [count, costs] : {std::pair{20000, small}, std::pair{200000, large}}) {
        std::printf("%d hosts in random address order\n", count);
        std::printf("  std::sort (reference):  %7.1f ns/host\n", costs.sort);
        std::printf("  add each, spreadEvenly: %7.1f ns/host  %6.2fx sort\n", costs.fill,
                    costs.fill / costs.sort);
        std::printf("  find each:              %7.1f ns/host  %6.2fx sort\n", costs.find,
                    costs.find / costs.sort);
    }
    // Close to 1 when filling grows in proportion to the hosts; near 10 if it grew with their
    // square.
    std::printf("fill cost per host, 200000 over 20000: %5.2f (sort: %5.2f)\n",
                large.fill / small.fill, large.sort / small.sort);
    return 0;
}
