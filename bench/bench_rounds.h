// What the benches that time their rounds by hand share: the median of the rounds'
// figures, and the "--sessions N --rounds N" options of the session benches.
#ifndef VELORIN_BENCH_BENCH_ROUNDS_H
#define VELORIN_BENCH_BENCH_ROUNDS_H

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// The middle figure (the upper one of an even count); 0 without figures.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct SessionRounds {
    int sessions;
    int rounds;
};

// False on an unknown option or a count out of range (sessions 1..max_sessions, rounds 1..).
inline bool parse_session_rounds(int argc, char **argv, SessionRounds *o, int max_sessions) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 < argc && a == "--sessions") {
            o->sessions = std::atoi(argv[++i]);
        } else if (i + 1 < argc && a == "--rounds") {
            o->rounds = std::atoi(argv[++i]);
        } else {
            return false;
        }
    }
    return o->sessions > 0 && o->sessions <= max_sessions && o->rounds > 0;
}

}  // namespace bench

#endif
