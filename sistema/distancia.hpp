#pragma once
// Bit-parallel edit distance (Myers, in Hyyrö's form for whole strings) for patterns of at most 64
// letters: one column per letter of the text, the pattern's letters given as match masks.

#include <cstddef>
#include <cstdint>

namespace kuvo::distancia {

struct Myers {
    std::uint64_t pv = ~std::uint64_t{0};
    std::uint64_t mv = 0;
    std::uint64_t ultimo;  // the bit of the pattern's last letter
    std::size_t puntos;    // edit distance to the text read so far

    explicit Myers(std::size_t largo_del_patron)
        : ultimo(std::uint64_t{1} << (largo_del_patron - 1)), puntos(largo_del_patron) {}

    // One more letter of the text, given as the mask of the pattern's positions that hold it.
    void paso(std::uint64_t eq) {
        const std::uint64_t xv = eq | mv;
        const std::uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
        std::uint64_t ph = mv | ~(xh | pv);
        std::uint64_t mh = pv & xh;
        if (ph & ultimo)
            ++puntos;
        else if (mh & ultimo)
            --puntos;
        ph = (ph << 1) | 1;
        mh <<= 1;
        pv = mh | ~(xv | ph);
        mv = ph & xv;
    }
};

}  // namespace kuvo::distancia
