// Rounding of a decimal kept as its significant digits, shared by the stand-in clients.
#pragma once

#include <string>

namespace zrnPlatform {

// digits: the significant digits of 0.digits x 10^point, without leading zeros. Rounds half away
// from zero to the first keep digits (none when keep <= 0: the value becomes zero unless the first
// dropped digit carries into a new one); point grows when a carry adds a digit in front. Trailing
// zeros are dropped. True when a digit was dropped.
inline bool roundDigits(std::string& digits, long keep, long& point) {
    if (keep >= (long)digits.size())
        return false;
    bool up = keep >= 0 && digits[(size_t)keep] >= '5';
    digits.resize(keep > 0 ? (size_t)keep : 0);
    if (up) {
        long k = keep - 1;
        while (k >= 0 && digits[(size_t)k] == '9')
            digits[(size_t)k--] = '0';
        if (k >= 0) {
            ++digits[(size_t)k];
        } else {
            digits.insert(digits.begin(), '1');
            ++point;
        }
    }
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    return true;
}

}  // namespace zrnPlatform
