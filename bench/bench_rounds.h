// What the benches that time their rounds by hand share: the median of the rounds'
// figures, and their two options, a count ("--sessions", "--lines", ...) and "--rounds".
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

// Reads "<count_option> N" and "--rounds N" into *count and *rounds; false on any other
// word, a missing value or a value below 1 (the caller checks its own upper bound).
inline bool parse_count_rounds(int argc, char **argv, const std::string &count_option,
                               int *count, int *rounds) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 < argc && a == count_option) {
            *count = std::atoi(argv[++i]);
        } else if (i + 1 < argc && a == "--rounds") {
            *rounds = std::atoi(argv[++i]);
        } else {
            return false;
        }
    }
    return *count > 0 && *rounds > 0;
}

}  // namespace bench

#endif
