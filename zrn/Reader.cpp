#include "zrn/Reader.h"

namespace ZRN_NS {

void Reader::close() {}


}  // namespace ZRN_NS
