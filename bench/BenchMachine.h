// What a reader needs to judge a bench's figures: the machine's load (the three averages
// `uptime` prints, read from the same place) and the processors the bench may run on (its
// affinity: all of them unless it was started pinned, e.g. under `taskset -c 2,3`). Printed as
// JSON lines like every figure.
#pragma once

#include <sched.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace lumora::bench {

// "0-3,6" for the processors this process may run on.
inline std::string AllowedCpus(int* count = nullptr) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::string text;
    int n = 0;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &set)) {
                continue;
            }
            int last = cpu;
            while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) {
                ++last;
            }
            text += (text.empty() ? "" : ",") + std::to_string(cpu) +
                    (last > cpu ? "-" + std::to_string(last) : "");
            n += last - cpu + 1;
            cpu = last;
        }
    }
    if (count) {
        *count = n;
    }
    return text;
}

// The load averages over 1, 5 and 15 minutes and the processors allowed, under `bench`; `when`
// ("start", "end") tells the lines apart when a bench prints them twice.
inline void PrintMachine(const std::string& bench, const std::string& when = "start") {
    double load[3] = {-1, -1, -1};
    std::ifstream in("/proc/loadavg");
    in >> load[0] >> load[1] >> load[2];
    const char* names[3] = {"load_1min", "load_5min", "load_15min"};
    for (int i = 0; i < 3; ++i) {
        std::printf("{\"bench\": \"%s\", \"metric\": \"%s_at_%s\", \"value\": %.2f, \"unit\": "
                    "\"runnable threads\"}\n",
                    bench.c_str(), names[i], when.c_str(), load[i]);
    }
    int count = 0;
    const std::string cpus = AllowedCpus(&count);
    std::printf("{\"bench\": \"%s\", \"metric\": \"pinned_cpus_at_%s\", \"value\": %d, \"unit\": "
                "\"cpus %s\"}\n",
                bench.c_str(), when.c_str(), count, cpus.c_str());
    std::fflush(stdout);
}

} // namespace lumora::bench
